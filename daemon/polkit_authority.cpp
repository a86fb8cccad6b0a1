#include "polkit_authority.h"

#include "tolvane/platform/log.h"

#include <QCoroDBus>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QMap>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace {

// polkit's subject: (sa{sv}), here always a bus name.
struct PolkitSubject {
    QString kind;
    QVariantMap details;
};

using PolkitDetails = QMap<QString, QString>;

QDBusArgument& operator<<(QDBusArgument& argument, const PolkitSubject& subject) {
    argument.beginStructure();
    argument << subject.kind << subject.details;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PolkitSubject& subject) {
    argument.beginStructure();
    argument >> subject.kind >> subject.details;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(PolkitSubject)

namespace {

void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<PolkitSubject>();
        qDBusRegisterMetaType<PolkitDetails>();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace

namespace tolvane::daemon {

QCoro::Task<Authorization> checkAuthorization(QDBusConnection bus, QString caller, QString action,
                                              bool interactive, std::chrono::milliseconds timeout) {
    registerTypes();
    QDBusMessage call = QDBusMessage::createMethodCall(
        u"org.freedesktop.PolicyKit1"_s, u"/org/freedesktop/PolicyKit1/Authority"_s,
        u"org.freedesktop.PolicyKit1.Authority"_s, u"CheckAuthorization"_s);
    const PolkitSubject subject{u"system-bus-name"_s, {{u"name"_s, caller}}};
    constexpr uint kAllowUserInteraction = 1;
    call << QVariant::fromValue(subject) << action << QVariant::fromValue(PolkitDetails{})
         << uint(interactive ? kAllowUserInteraction : 0) << QString();
    const QDBusMessage reply = co_await bus.asyncCall(call, int(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCWarning(lcDaemon()) << "polkit did not answer:" << reply.errorName()
                              << reply.errorMessage();
        co_return Authorization::Unavailable;
    }
    // (bba{ss}): authorised, challenge, details.
    const auto result = reply.arguments().constFirst().value<QDBusArgument>();
    bool authorized = false;
    bool challenge = false;
    PolkitDetails details;
    result.beginStructure();
    result >> authorized >> challenge >> details;
    result.endStructure();
    if (!authorized)
        qCInfo(lcDaemon()) << "polkit refused" << action << "to" << caller
                           << (challenge ? "(authentication was needed)" : "");
    co_return authorized ? Authorization::Granted : Authorization::Refused;
}

} // namespace tolvane::daemon
