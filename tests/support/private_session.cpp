#include "support/private_session.h"

#include "support/private_bus.h"
#include "support/process.h"
#include "support/status_notifier_host.h"
#include "support/xvfb_display.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace tolvane::test {

namespace {
constexpr const char* kInsideSession = "TOLVANE_TEST_PRIVATE_SESSION";

int fail(const QString& why) {
    std::fprintf(stderr, "private session: %s\n", qPrintable(why));
    return 1;
}
} // namespace

int runInPrivateSession(int argc, char** argv, const PrivateSessionOptions& options) {
    if (qEnvironmentVariableIsSet(kInsideSession))
        return -1;
    QCoreApplication app(argc, argv);

    XvfbDisplay display;
    QString error;
    if (!display.start(&error))
        return fail(error);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kInsideSession), u"1"_s);
    environment.insert(u"DISPLAY"_s, display.display());
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    // The desktop's own theme would pick another tray or menu path than the plain one tested.
    environment.remove(u"XDG_CURRENT_DESKTOP"_s);
    environment.remove(u"DESKTOP_SESSION"_s);

    // Always a bus of its own: nothing of a test reaches the desktop's session.
    PrivateBus bus;
    if (!bus.start())
        return fail(u"no session bus: "_s + bus.error());
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, QString::fromUtf8(bus.address()));
    StatusNotifierWatcher watcher;
    if (options.trayHost && !watcher.start(bus.address(), &error))
        return fail(error);

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.setInputChannelMode(QProcess::ForwardedInputChannel);
    endWithParent(child);
    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&child, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            loop.quit();
    });
    child.start(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
    loop.exec();
    if (child.error() == QProcess::FailedToStart)
        return fail(u"the test did not start: "_s + child.errorString());
    if (child.exitStatus() != QProcess::NormalExit)
        return fail(u"the test crashed"_s);
    return child.exitCode();
}

} // namespace tolvane::test
