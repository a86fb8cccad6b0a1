#include "commands.h"

#include "app/strings/sign_in_error.h"
#include "app/strings/strings.h"
#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/auth/auth_controller.h"
#include "core/locations/fastest_location.h"
#include "core/locations/locations_providers.h"
#include "core/models/models.h"
#include "core/vpn/vpn_controller.h"
#include "core/vpn/vpn_stats.h"
#include "core/vpn/vpn_stats_format.h"
#include "tolvane/platform/log.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <variant>

using namespace Qt::StringLiterals;

namespace tolvane::cli {

namespace {

// Not in the catalogue: the window never needs to say these.
const QString kNotSignedIn =
    u"Not signed in. Run \"tolvanevpn-cli guest\" or \"tolvanevpn-cli login EMAIL\" first."_s;

// The window asks again through its permission card; here the system's policy has the last word.
const QString kNotAllowed =
    u"Not allowed to connect or disconnect TolvaneVPN on this computer (the system's policy "
    u"refused). Ask an administrator."_s;

const QString kNotStopped =
    u"The tunnel is still up: it could not be stopped (not allowed, or the tunnel service did "
    u"not do it)."_s;

QString accountLine(const AuthState& auth) {
    if (const AuthLoggedIn* in = loggedIn(auth)) {
        QString who = in->user.isGuest() ? u"guest"_s : in->user.email();
        if (!in->deviceRegistered)
            who += u" ("_s + Str::deviceLimitTitle() + u')';
        return u"Account: "_s + who;
    }
    if (std::holds_alternative<AuthLoggedOut>(auth))
        return u"Account: signed out"_s;
    return u"Account: unknown"_s;
}

QString phaseText(const VpnState& state) {
    switch (state.phase()) {
    case VpnPhase::Connected:
        return Str::connected();
    case VpnPhase::Connecting:
        return Str::connecting();
    case VpnPhase::Disconnecting:
        return Str::disconnecting();
    case VpnPhase::Error:
        return Str::notProtected() + u" - "_s + vpnErrorMessage(state.error());
    case VpnPhase::Disconnected:
        break;
    }
    return Str::notProtected();
}

// Failures of calls that are not sign-ins: offline or the generic text.
QString serviceErrorMessage(const ApiException& e) {
    return e.error() == u"network_error"_s ? Str::offline() : Str::genericError();
}

QString padded(const QString& text, qsizetype width) {
    return text.leftJustified(width, u' ');
}

} // namespace

QString terminalText(const QString& text) {
    QString plain;
    plain.reserve(text.size());
    const auto at = [&](qsizetype i) { return i < text.size() ? text.at(i).unicode() : 0; };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // The introducer of a sequence, in its 7-bit (ESC x) or 8-bit (C1) form.
        char16_t kind = 0;
        if (c == 0x1B && i + 1 < text.size()) {
            kind = at(++i);
        } else if (c == 0x9B || c == 0x9D || c == 0x90 || c == 0x98 || c == 0x9E || c == 0x9F) {
            kind = char16_t(c - 0x40);
        } else if (c == u'\t') {
            plain += u' ';
            continue;
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
                   (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
            continue; // controls, line separators, direction overrides
        } else {
            plain += text.at(i);
            continue;
        }
        if (kind == u'[') {
            // CSI: parameters and intermediates up to a final byte.
            while (i + 1 < text.size() && !(at(i + 1) >= 0x40 && at(i + 1) <= 0x7E))
                ++i;
            ++i;
        } else if (kind == u']' || kind == u'P' || kind == u'X' || kind == u'^' || kind == u'_') {
            // OSC, DCS, SOS, PM, APC: a string up to BEL or the string terminator.
            while (i + 1 < text.size() && at(i + 1) != 0x07 && at(i + 1) != 0x9C &&
                   !(at(i + 1) == 0x1B && at(i + 2) == u'\\'))
                ++i;
            i += at(i + 1) == 0x1B ? 2 : 1;
        }
        // Any other ESC x pair is dropped with its one character.
    }
    return plain;
}

QString vpnErrorMessage(const std::optional<QString>& code) {
    if (code == u"no_servers_available"_s || code == u"server_full"_s)
        return Str::noServers();
    if (code == u"tunnel_timeout"_s)
        return Str::vpnTimeout();
    if (code == u"service_unavailable"_s)
        return Str::vpnServiceUnavailable();
    if (code == u"vpn_permission_denied"_s)
        return kNotAllowed;
    return Str::vpnError();
}

QString formatElapsed(qint64 seconds) {
    seconds = std::max<qint64>(0, seconds);
    const auto two = [](qint64 v) { return QString::number(v).rightJustified(2, u'0'); };
    const qint64 hours = seconds / 3600;
    const QString minutesSeconds = two((seconds / 60) % 60) + u':' + two(seconds % 60);
    return hours > 0 ? QString::number(hours) + u':' + minutesSeconds : minutesSeconds;
}

Commands::Commands(state::Container& container, Output output)
    : m_container(container)
    , m_io(std::move(output)) {
    // Every line may carry the service's texts: only plain text reaches the terminal.
    m_io.out = [out = std::move(m_io.out)](const QString& line) { out(terminalText(line)); };
    m_io.err = [err = std::move(m_io.err)](const QString& line) { err(terminalText(line)); };
}

int Commands::fail(const QString& message) {
    m_io.err(message);
    return kExitFailed;
}

QCoro::Task<int> Commands::run(QString command, QStringList arguments) {
    // Arguments go into locals first: GCC 12 destroys temporaries of a conditional inside a
    // co_await expression twice.
    std::optional<QString> argument;
    if (!arguments.isEmpty())
        argument = arguments.first();
    int status = kExitUsage;
    if (command == u"status"_s)
        status = co_await this->status();
    else if (command == u"locations"_s)
        status = co_await locations();
    else if (command == u"connect"_s)
        status = co_await connect(argument);
    else if (command == u"disconnect"_s)
        status = co_await disconnect();
    else if (command == u"guest"_s)
        status = co_await guest();
    else if (command == u"login"_s && argument)
        status = co_await login(*argument);
    else if (command == u"logout"_s)
        status = co_await logout();
    else if (command == u"devices"_s)
        status = co_await devices();
    else
        m_io.err(u"Unknown command: "_s + command);
    co_return status;
}

// Creating the controller starts the session restore; this waits until it has an answer.
QCoro::Task<bool> Commands::accountSettled() {
    const auto unknown = [](const AuthState& s) { return std::holds_alternative<AuthUnknown>(s); };
    m_container.notifier(authControllerProvider);
    if (!unknown(m_container.read(authControllerProvider)))
        co_return true;
    QTimer timer;
    timer.setSingleShot(true);
    bool settled = false;
    const state::Subscription subscription =
        m_container.listen(authControllerProvider, [&](const AuthState&, const AuthState& next) {
            if (!settled && !unknown(next)) {
                settled = true;
                timer.start(0);
            }
        });
    timer.start(kAccountSettleWait);
    co_await qCoro(timer).waitForTimeout();
    co_return settled;
}

// The controller schedules its own start-up reconciliation without a way to wait for it;
// running one more and waiting for that gives the same answer (both read the same platform).
QCoro::Task<void> Commands::reconcile() {
    co_await m_container.notifier(vpnControllerProvider).syncWithPlatform();
}

QCoro::Task<int> Commands::status() {
    co_await accountSettled();
    co_await reconcile();
    const VpnState vpn = m_container.read(vpnControllerProvider);
    m_io.out(accountLine(m_container.read(authControllerProvider)));
    m_io.out(u"Status: "_s + phaseText(vpn));
    if (vpn.location())
        m_io.out(u"Location: "_s + vpn.location()->label() + u" ("_s + vpn.location()->id() + u')');
    if (vpn.phase() == VpnPhase::Connected) {
        if (vpn.since()) {
            m_io.out(u"Connected since: "_s + vpn.since()->toUTC().toString(Qt::ISODateWithMs));
            m_io.out(u"Time connected: "_s +
                     formatElapsed(vpn.since()->secsTo(QDateTime::currentDateTime())));
        }
        // The tunnel's own counters: a fresh process has no earlier sample to count from,
        // and the tunnel lives exactly as long as its session.
        const std::optional<CounterSample> sample = co_await VpnStatsChannel::read();
        const SessionBytes bytes = sample ? SessionBytes{sample->received, sample->sent}
                                          : m_container.read(sessionBytesProvider);
        m_io.out(u"Received: "_s + formatBytes(double(bytes.received)));
        m_io.out(u"Sent: "_s + formatBytes(double(bytes.sent)));
    }
    // Without the tunnel service nothing about the tunnel is known: not a status to rely on.
    co_return vpn.error() == u"service_unavailable"_s ? kExitFailed : kExitOk;
}

QCoro::Task<int> Commands::locations() {
    co_await accountSettled();
    if (!loggedIn(m_container.read(authControllerProvider)))
        co_return fail(kNotSignedIn);
    QList<VpnLocation> list;
    bool loaded = false;
    try {
        list = co_await m_container.future(locationsProvider);
        loaded = true;
    } catch (const std::exception& e) {
        qCWarning(lcCli()).noquote() << "locations not loaded:" << e.what();
    }
    if (!loaded)
        co_return fail(Str::locationsError());
    LatencyMap latency;
    try {
        latency = co_await m_container.future(latencyProvider);
    } catch (const std::exception& e) {
        // No measurements: the service's order, nothing marked.
        qCWarning(lcCli()).noquote() << "latency not measured:" << e.what();
    }

    const QList<VpnLocation> sorted = sortedByLatency(list, latency);
    const std::optional<QString> quickest = lowestLatencyId(list, latency);
    qsizetype idWidth = 0;
    qsizetype labelWidth = 0;
    for (const VpnLocation& l : sorted) {
        idWidth = std::max(idWidth, l.id().size());
        labelWidth = std::max(labelWidth, l.label().size());
    }
    for (const VpnLocation& l : sorted) {
        QString ms;
        if (l.serversOnline() == 0)
            ms = u"offline"_s;
        else if (latency.contains(l.id()))
            ms = QString::number(latency.value(l.id())) + u" ms"_s;
        else
            ms = u"-"_s;
        QString line = (quickest == l.id() ? u"* "_s : u"  "_s) + padded(l.id(), idWidth) +
                       u"  "_s + padded(l.label(), labelWidth) + u"  "_s + ms;
        if (l.atCapacity())
            line += u"  "_s + Str::atCapacity();
        m_io.out(line);
    }
    if (quickest)
        m_io.out(u"* "_s + Str::lowestPing());
    co_return kExitOk;
}

QCoro::Task<int> Commands::connect(std::optional<QString> locationId) {
    co_await accountSettled();
    const AuthState auth = m_container.read(authControllerProvider);
    const AuthLoggedIn* in = loggedIn(auth);
    if (!in)
        co_return fail(kNotSignedIn);
    if (!in->deviceRegistered)
        co_return fail(Str::deviceLimitBody());
    qCDebug(lcCli()) << "connect: account settled";
    co_await reconcile();
    qCDebug(lcCli()) << "connect: reconciled";

    std::optional<VpnLocation> target;
    if (locationId) {
        QList<VpnLocation> list;
        bool loaded = false;
        try {
            list = co_await m_container.future(locationsProvider);
            loaded = true;
        } catch (const std::exception& e) {
            qCWarning(lcCli()).noquote() << "locations not loaded:" << e.what();
        }
        if (!loaded)
            co_return fail(Str::locationsError());
        const auto found = std::find_if(list.cbegin(), list.cend(), [&](const VpnLocation& l) {
            return l.id() == *locationId;
        });
        if (found == list.cend())
            co_return fail(Str::noLocationsFound());
        target = *found;
        m_container.set(selectedLocationProvider, target);
    } else {
        try {
            co_await m_container.future(latencyProvider);
        } catch (const std::exception& e) {
            // Nothing measured: the service chooses.
            qCWarning(lcCli()).noquote() << "latency not measured:" << e.what();
        }
        target = fastestLocation(m_container);
    }

    qCDebug(lcCli()) << "connect: location chosen";
    VpnController& vpn = m_container.notifier(vpnControllerProvider);
    const VpnState before = m_container.read(vpnControllerProvider);
    const bool alreadyThere =
        before.phase() == VpnPhase::Connected &&
        (!locationId || (before.location() && before.location()->id() == *locationId));
    if (!alreadyThere) {
        try {
            co_await vpn.connect(target);
        } catch (const ApiException& e) {
            // The controller has put the code into its state, which decides the message below.
            qCDebug(lcCli()) << "connect refused by the service:" << e.what();
        }
    }
    const VpnState after = m_container.read(vpnControllerProvider);
    if (after.phase() != VpnPhase::Connected)
        co_return fail(vpnErrorMessage(after.error()));
    m_io.out(u"Status: "_s + Str::connected());
    if (after.location())
        m_io.out(u"Location: "_s + after.location()->label() + u" ("_s + after.location()->id() +
                 u')');
    co_return kExitOk;
}

QCoro::Task<int> Commands::disconnect() {
    co_await accountSettled();
    co_await reconcile();
    bool failed = false;
    try {
        co_await m_container.notifier(vpnControllerProvider).disconnect();
    } catch (const std::exception& e) {
        qCWarning(lcCli()).noquote() << "disconnect failed:" << e.what();
        failed = true;
    }
    const VpnState after = m_container.read(vpnControllerProvider);
    // A tunnel that could not be stopped is never reported as stopped.
    if (!failed && after.phase() == VpnPhase::Error)
        co_return fail(vpnErrorMessage(after.error()));
    if (!failed && after.phase() != VpnPhase::Disconnected)
        co_return fail(kNotStopped);
    if (failed)
        co_return fail(Str::genericError());
    m_io.out(u"Status: "_s + Str::trayNotConnected());
    co_return kExitOk;
}

QCoro::Task<int> Commands::guest() {
    co_await accountSettled();
    std::optional<QString> failure;
    try {
        co_await m_container.notifier(authControllerProvider).continueAsGuest();
    } catch (const ApiException& e) {
        qCDebug(lcCli()) << "refused:" << e.what();
        failure = signInErrorMessage(e);
    } catch (const std::exception& e) {
        qCWarning(lcCli()).noquote() << "sign-in failed:" << e.what();
        failure = Str::genericError();
    }
    if (failure)
        co_return fail(*failure);
    m_io.out(accountLine(m_container.read(authControllerProvider)));
    co_return kExitOk;
}

QCoro::Task<int> Commands::login(QString email) {
    static const QRegularExpression plausible(u"^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"_s);
    email = email.trimmed();
    if (!plausible.match(email).hasMatch())
        co_return fail(Str::invalidEmail());
    co_await accountSettled();
    AuthController& auth = m_container.notifier(authControllerProvider);

    std::optional<QString> failure;
    try {
        co_await auth.requestOtp(email);
    } catch (const ApiException& e) {
        qCDebug(lcCli()) << "refused:" << e.what();
        failure = signInErrorMessage(e);
    } catch (const std::exception& e) {
        qCWarning(lcCli()).noquote() << "code request failed:" << e.what();
        failure = Str::genericError();
    }
    if (failure)
        co_return fail(*failure);
    m_io.out(Str::codeSentTo(email));

    const QString code = m_io.readLine().value_or(QString()).trimmed();
    static const QRegularExpression sixDigits(u"^[0-9]{6}$"_s);
    if (!sixDigits.match(code).hasMatch())
        co_return fail(Str::wrongCode());
    try {
        co_await auth.verifyOtp(email, code);
    } catch (const ApiException& e) {
        qCDebug(lcCli()) << "code refused:" << e.what();
        failure = e.error() == u"invalid_code"_s ? Str::wrongCode() : signInErrorMessage(e);
    } catch (const std::exception& e) {
        qCWarning(lcCli()).noquote() << "code check failed:" << e.what();
        failure = Str::genericError();
    }
    if (failure)
        co_return fail(*failure);
    const AuthState after = m_container.read(authControllerProvider);
    if (const AuthLoggedIn* in = loggedIn(after); in && !in->deviceRegistered)
        m_io.err(Str::deviceLimitBody());
    m_io.out(accountLine(after));
    co_return kExitOk;
}

QCoro::Task<int> Commands::logout() {
    co_await accountSettled();
    co_await reconcile();
    // Signing out ends the service's session, so the tunnel goes first, as in the settings.
    if (m_container.read(vpnControllerProvider).phase() != VpnPhase::Disconnected) {
        try {
            co_await m_container.notifier(vpnControllerProvider).disconnect();
        } catch (const std::exception& e) {
            // Signing out must not depend on the tunnel.
            qCWarning(lcCli()).noquote() << "disconnect before sign-out failed:" << e.what();
        }
    }
    co_await m_container.notifier(authControllerProvider).logout();
    m_io.out(accountLine(m_container.read(authControllerProvider)));
    co_return kExitOk;
}

QCoro::Task<int> Commands::devices() {
    co_await accountSettled();
    if (!loggedIn(m_container.read(authControllerProvider)))
        co_return fail(kNotSignedIn);
    std::optional<QString> failure;
    QList<DeviceInfo> list;
    try {
        const QJsonObject answer =
            co_await m_container.read(apiClientProvider).getJson(u"/v1/me/devices"_s);
        list = fromJsonList(answer.value(u"devices"_s).toArray(), &DeviceInfo::fromJson);
    } catch (const ApiException& e) {
        qCDebug(lcCli()) << "devices refused:" << e.what();
        failure = serviceErrorMessage(e);
    } catch (const std::exception& e) {
        qCWarning(lcCli()).noquote() << "devices not loaded:" << e.what();
        failure = Str::genericError();
    }
    if (failure)
        co_return fail(*failure);
    m_io.out(Str::devicesTitle());
    for (const DeviceInfo& d : list) {
        QString line = u"  "_s + d.name().value_or(d.platform()) + u"  "_s + d.platform();
        if (d.appVersion())
            line += u"  v"_s + *d.appVersion();
        if (d.lastSeenAt())
            line += u"  "_s + Str::formatDeviceDate(*d.lastSeenAt());
        if (d.current())
            line += u"  ["_s + Str::thisDevice() + u']';
        m_io.out(line);
    }
    co_return kExitOk;
}

} // namespace tolvane::cli
