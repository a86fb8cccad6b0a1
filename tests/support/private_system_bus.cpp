#include "support/private_system_bus.h"

#include "support/process.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tolvane::test {

namespace {

const QString kDebianSystemConf = u"/usr/share/dbus-1/system.conf"_s;
const QString kPolkitBusPolicy = u"/usr/share/dbus-1/system.d/org.freedesktop.PolicyKit1.conf"_s;
const QString kPolkitName = u"org.freedesktop.PolicyKit1"_s;

bool writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), 0644) == 0;
}

bool makeReadableDir(const QString& path) {
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
}

// Debian's system bus configuration with the listen address replaced and everything that
// reaches outside the test taken out: the machine's service and policy folders, the pid file,
// syslog, forking, the change of user. What stays is the default policy: nobody owns or calls
// anything unless a policy added here says so.
QByteArray busConfiguration(const QByteArray& original, const QString& socket,
                            const QStringList& includes) {
    QString text = QString::fromUtf8(original);
    static const QList<QRegularExpression> removed{
        QRegularExpression(u"<fork/>"_s),
        // As root it keeps the signal that ends it with whoever started it (a change of user
        // clears that); polkitd, which changes user itself, ends when its bus goes.
        QRegularExpression(u"<user>[^<]*</user>"_s),
        QRegularExpression(u"<standard_system_servicedirs/>"_s),
        QRegularExpression(u"<servicehelper>[^<]*</servicehelper>"_s),
        QRegularExpression(u"<pidfile>[^<]*</pidfile>"_s),
        QRegularExpression(u"<syslog/>"_s),
        QRegularExpression(u"<include[^>]*>[^<]*</include>"_s),
        QRegularExpression(u"<includedir>[^<]*</includedir>"_s),
    };
    for (const QRegularExpression& pattern : removed)
        text.remove(pattern);
    text.replace(QRegularExpression(u"<listen>[^<]*</listen>"_s),
                 u"<listen>unix:path=%1</listen>"_s.arg(socket));
    QString added;
    for (const QString& include : includes)
        added += u"  <include>%1</include>\n"_s.arg(include);
    text.replace(u"</busconfig>"_s, added + u"</busconfig>"_s);
    return text.toUtf8();
}

} // namespace

PrivateSystemBus::PrivateSystemBus(const QString& parent)
    : m_dir(parent.isEmpty() ? QDir::tempPath() + u"/tolvane-system-bus-XXXXXX"_s
                             : parent + u"/bus-XXXXXX"_s) {}

PrivateSystemBus::~PrivateSystemBus() {
    stop();
}

bool PrivateSystemBus::fail(const QString& why) {
    m_error = why;
    return false;
}

bool PrivateSystemBus::setPolkitRules(const QByteArray& rules) {
    const QString dir = m_dir.filePath(u"polkit-rules"_s);
    return makeReadableDir(dir) && writeFile(dir + u"/50-tolvane-test.rules"_s, rules);
}

bool PrivateSystemBus::start(bool withPolkit) {
    if (::geteuid() != 0)
        return fail(u"a system bus needs root"_s);
    if (!m_dir.isValid() || ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) != 0)
        return fail(u"no temporary directory"_s);
    if (!startBus())
        return false;
    return !withPolkit || startPolkit();
}

bool PrivateSystemBus::startBus() {
    QFile original(kDebianSystemConf);
    if (!original.open(QIODevice::ReadOnly))
        return fail(u"cannot read "_s + kDebianSystemConf);
    const QString socket = m_dir.filePath(u"system_bus_socket"_s);
    QStringList includes = m_policies;
    if (QFileInfo::exists(kPolkitBusPolicy))
        includes << kPolkitBusPolicy;
    const QString config = m_dir.filePath(u"system.conf"_s);
    if (!writeFile(config, busConfiguration(original.readAll(), socket, includes)))
        return fail(u"cannot write "_s + config);

    const QString daemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
    if (daemon.isEmpty())
        return fail(u"dbus-daemon is not installed"_s);
    endWithParent(m_bus);
    m_bus.start(daemon, {u"--config-file="_s + config, u"--print-address=1"_s, u"--nofork"_s,
                         u"--nopidfile"_s});
    if (!m_bus.waitForStarted(5000))
        return fail(u"dbus-daemon did not start"_s);
    while (!m_bus.canReadLine()) {
        if (!m_bus.waitForReadyRead(10000))
            return fail(u"dbus-daemon: "_s + QString::fromUtf8(m_bus.readAllStandardError()));
    }
    m_address = QString::fromUtf8(m_bus.readLine().trimmed());
    if (!m_address.startsWith(u"unix:"_s))
        return fail(u"dbus-daemon printed no address"_s);
    return true;
}

bool PrivateSystemBus::startPolkit() {
    const QString polkitd = u"/usr/lib/polkit-1/polkitd"_s;
    if (!QFileInfo::exists(polkitd))
        return fail(u"polkitd is not installed"_s);
    const QString actions = m_dir.filePath(u"polkit-actions"_s);
    const QString rules = m_dir.filePath(u"polkit-rules"_s);
    const QString empty = m_dir.filePath(u"polkit-empty"_s);
    if (!makeReadableDir(actions) || !makeReadableDir(rules) || !makeReadableDir(empty))
        return fail(u"cannot make polkit's folders"_s);
    for (const QString& action : std::as_const(m_actions)) {
        QFile file(action);
        if (!file.open(QIODevice::ReadOnly) ||
            !writeFile(actions + u'/' + QFileInfo(action).fileName(), file.readAll()))
            return fail(u"cannot copy "_s + action);
    }

    // Inside polkitd's own mount namespace only, our folders stand where it looks.
    struct Bind {
        QByteArray source;
        QByteArray target;
    };
    const QList<Bind> binds{
        {QFile::encodeName(actions), "/usr/share/polkit-1/actions"},
        {QFile::encodeName(rules), "/etc/polkit-1/rules.d"},
        {QFile::encodeName(empty), "/usr/share/polkit-1/rules.d"},
    };
    const auto ownMounts = [binds] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(126);
        for (const Bind& bind : binds) {
            if (::mount(bind.source.constData(), bind.target.constData(), nullptr, MS_BIND,
                        nullptr) != 0)
                ::_exit(126);
        }
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, m_address);
    m_polkit.setProcessEnvironment(environment);
    m_polkit.setProcessChannelMode(QProcess::MergedChannels);
    endWithParent(m_polkit, ownMounts);
    m_polkit.start(polkitd, {u"--no-debug"_s});
    if (!m_polkit.waitForStarted(5000))
        return fail(u"polkitd did not start"_s);
    if (!waitForName(kPolkitName, 15000))
        return fail(u"polkitd did not take its name: "_s + QString::fromUtf8(m_polkit.readAll()));
    return true;
}

bool PrivateSystemBus::waitForName(const QString& name, int timeoutMs) {
    const QString connection = u"tolvane-system-bus-check"_s;
    bool found = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, connection);
        QDeadlineTimer deadline(timeoutMs);
        while (bus.isConnected() && !deadline.hasExpired() &&
               m_polkit.state() != QProcess::NotRunning) {
            if (bus.interface()->isServiceRegistered(name)) {
                found = true;
                break;
            }
            m_polkit.waitForFinished(50);
        }
    }
    QDBusConnection::disconnectFromBus(connection);
    return found;
}

QByteArray PrivateSystemBus::polkitOutput() {
    if (m_polkit.state() != QProcess::NotRunning)
        m_polkit.waitForReadyRead(100);
    m_polkitOutput += m_polkit.readAll();
    return m_polkitOutput;
}

void PrivateSystemBus::stop() {
    for (QProcess* process : {&m_polkit, &m_bus}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

} // namespace tolvane::test
