#pragma once

#include "state/container.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tolvane {

// What an inbound "/widget/<action>" link asks the client to do; the home screen performs it.
enum class WidgetAction { Toggle, Connect, Disconnect, Open };

// "WidgetAction." followed by the value's name.
QString widgetActionText(WidgetAction action);

// The action of a "/widget/<action>" path (further segments ignored, names case-sensitive), or
// nothing for any other path.
std::optional<WidgetAction> widgetActionFromPath(const QString& path);

// An action asked for by a link and not yet performed; a newer link replaces an older one.
inline const state::StateProvider<std::optional<WidgetAction>> pendingWidgetActionProvider{
    "pendingWidgetActionProvider"};

// Hands pending actions to the home screen: once on the next turn of the event loop after it is
// created (the screen's first frame; for an action stored before the screen existed) and
// whenever the cell receives an action afterwards. Each action is taken out of the cell before
// `onAction` runs, so one link performs at most one action. Destroying the gate (the screen went
// away) stops it, also before its first turn.
class WidgetActionGate : public QObject {
    Q_OBJECT
public:
    using OnAction = std::function<void(WidgetAction)>;

    WidgetActionGate(state::Container& container, OnAction onAction, QObject* parent = nullptr);

    void consume();

private:
    state::Container& m_container;
    OnAction m_onAction;
    state::Subscription m_subscription;
};

} // namespace tolvane
