#include "core/widget/widget_action.h"

#include <QStringList>
#include <QTimer>

namespace tolvane {

using namespace Qt::StringLiterals;

QString widgetActionText(WidgetAction action) {
    switch (action) {
    case WidgetAction::Toggle:
        return u"WidgetAction.toggle"_s;
    case WidgetAction::Connect:
        return u"WidgetAction.connect"_s;
    case WidgetAction::Disconnect:
        return u"WidgetAction.disconnect"_s;
    case WidgetAction::Open:
        return u"WidgetAction.open"_s;
    }
    return {};
}

std::optional<WidgetAction> widgetActionFromPath(const QString& path) {
    const QStringList segments = path.split(u'/', Qt::SkipEmptyParts);
    if (segments.size() < 2 || segments.at(0) != u"widget")
        return std::nullopt;
    const QString& name = segments.at(1);
    if (name == u"toggle")
        return WidgetAction::Toggle;
    if (name == u"connect")
        return WidgetAction::Connect;
    if (name == u"disconnect")
        return WidgetAction::Disconnect;
    if (name == u"open")
        return WidgetAction::Open;
    return std::nullopt;
}

WidgetActionGate::WidgetActionGate(state::Container& container, OnAction onAction, QObject* parent)
    : QObject(parent)
    , m_container(container)
    , m_onAction(std::move(onAction)) {
    m_subscription = m_container.listen(
        pendingWidgetActionProvider,
        [this](const std::optional<WidgetAction>&, const std::optional<WidgetAction>& next) {
            if (next)
                consume();
        });
    QTimer::singleShot(0, this, &WidgetActionGate::consume);
}

void WidgetActionGate::consume() {
    const std::optional<WidgetAction> action = m_container.read(pendingWidgetActionProvider);
    if (!action)
        return;
    // Cleared before acting: the cell's listeners (this gate too) see it empty from now on.
    m_container.set(pendingWidgetActionProvider, std::optional<WidgetAction>{});
    if (m_onAction)
        m_onAction(*action);
}

} // namespace tolvane
