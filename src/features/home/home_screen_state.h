#pragma once

#include "app/qml/screen_state.h"
#include "core/vpn/vpn_state.h"
#include "core/widget/widget_action.h"
#include "features/home/elapsed_clock.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace tolvane {

// The platform's VPN permission as the home screen asks it before connecting. A state cell so
// that a test can put in a platform that says no; on the desktop it always says yes.
using VpnPermissionQuery = std::function<QCoro::Task<bool>()>;
extern const state::StateProvider<VpnPermissionQuery> vpnPermissionQueryProvider;

// What the error card shows for a tunnel error code.
struct ErrorCard {
    QString message;
    QString icon; // an icon name of the view's icon font
    QString action;
};
ErrorCard errorCardFor(const std::optional<QString>& code);

// The home screen: the tunnel's state, the connect button's decision, the cards below it and
// the pending widget actions. Everything it shows is read from the providers; it rebuilds
// (`changed`) whenever one of them changes.
class HomeScreenState : public tolvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT

public:
    enum class Phase { Disconnected, Connecting, Connected, Disconnecting, Error };
    Q_ENUM(Phase)

private:
    Q_PROPERTY(Phase phase READ phase NOTIFY changed)
    // No location chosen: the quickest one (or the service) decides.
    Q_PROPERTY(bool quickMode READ quickMode NOTIFY changed)
    Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY changed)
    Q_PROPERTY(QString buttonHint READ buttonHint NOTIFY changed)
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY changed)
    // The time connected, redrawn every second while connected.
    Q_PROPERTY(QString elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(QString receivedText READ receivedText NOTIFY changed)
    Q_PROPERTY(QString sentText READ sentText NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
    Q_PROPERTY(QString errorIcon READ errorIcon NOTIFY changed)
    Q_PROPERTY(QString errorAction READ errorAction NOTIFY changed)
    Q_PROPERTY(bool lastLocationShown READ lastLocationShown NOTIFY changed)
    Q_PROPERTY(QString lastLocationFlag READ lastLocationFlag NOTIFY changed)
    Q_PROPERTY(QString lastLocationLabel READ lastLocationLabel NOTIFY changed)
    Q_PROPERTY(QString locationFlag READ locationFlag NOTIFY changed)
    Q_PROPERTY(QString locationLabel READ locationLabel NOTIFY changed)

public:
    // Works on the container the user interface is bound to.
    explicit HomeScreenState(QObject* parent = nullptr);
    explicit HomeScreenState(state::Container& container, QObject* parent = nullptr);
    ~HomeScreenState() override;

    Phase phase() const;
    bool quickMode() const;
    QString buttonLabel() const;
    QString buttonHint() const;
    QString statusLabel() const;
    QString elapsed() const;
    QString receivedText() const;
    QString sentText() const;
    QString errorMessage() const { return errorCard().message; }
    QString errorIcon() const { return errorCard().icon; }
    QString errorAction() const { return errorCard().action; }
    // Only while disconnected, and only when a connection was made before.
    bool lastLocationShown() const;
    QString lastLocationFlag() const;
    QString lastLocationLabel() const;
    // The chosen location, else the tunnel's, else the globe and "choose location".
    QString locationFlag() const;
    QString locationLabel() const;

    // The connect button: connects, or disconnects while connected or connecting.
    Q_INVOKABLE void connectTap();
    // The error card's button: the same choice again, without the explanation.
    Q_INVOKABLE void retry();
    Q_INVOKABLE void reconnectLast();
    Q_INVOKABLE void openLocations();
    Q_INVOKABLE void openSettings();
    // The consent sheet's answer; closing it without a choice answers no.
    Q_INVOKABLE void answerConsent(bool yes);

    // The steps behind the controls, for tests to await.
    QCoro::Task<void> onConnectTap(bool skipConsent = false);
    QCoro::Task<bool> consentExplained();
    // Connects to the last location again (_reconnectLast).
    QCoro::Task<void> reconnectToLast();
    QCoro::Task<void> onWidgetAction(WidgetAction action);

Q_SIGNALS:
    void elapsedChanged();
    // The view opens the consent sheet and answers through answerConsent().
    void consentRequested();

private:
    struct PendingConsent;
    class ConsentAnswer;

    VpnState vpn() const;
    std::optional<VpnLocation> lastLocation() const;
    std::optional<VpnLocation> displayedLocation() const;
    ErrorCard errorCard() const;
    void onVpnChange(const VpnState& previous, const VpnState& next);
    // A clock exists only while connected.
    void followClock(const VpnState& state);
    bool homeIsCurrent() const;

    std::vector<state::Subscription> m_subscriptions;
    std::unique_ptr<WidgetActionGate> m_gate;
    std::shared_ptr<PendingConsent> m_consent;
    ElapsedClock* m_clock = nullptr; // a child, only while connected
};

} // namespace tolvane
