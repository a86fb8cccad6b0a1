// The window's side of tolvane_window_connect_bench: the real shell, offscreen, with the real
// tunnel plug-in, in the lab's client namespace (the bench starts it there and nowhere else; it
// refuses to run without the lab's marker). A guest reaches the home screen; then, N times, the
// connect button is tapped and the time to the first drawn frame that shows the protected state
// is taken; a second tap disconnects and the service's release is awaited before the next run.
// One line per run on stdout: "run TAP_NS SHOWN_NS" on the monotonic clock.
//
//   tolvane_window_connect_side RUNS

#include "ui/shell_harness.h"

#include "cli_harness.h"

#include "app/strings/strings.h"
#include "core/locations/locations_providers.h"
#include "core/storage/secure_store.h"
#include "state/detach.h"
#include "support/await.h"
#include "support/fake_secure_storage.h"

#include "tolvane/platform/registry.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>

void tolvane_register_wireguard_tunnel(tolvane::platform::PluginRegistry& registry);

using namespace Qt::StringLiterals;
using namespace tolvane;
using namespace tolvane::test;

namespace {

qint64 monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

QString text(const QQuickItem* item) {
    return item ? item->property("text").toString() : QString();
}

int sessionsOnService() {
    const HttpAnswer answer =
        httpCall(qEnvironmentVariable("TOLVANE_API_BASE_URL"),
                 qEnvironmentVariable("TOLVANE_EXTRA_CA_FILE"), "GET", u"/dev/sessions"_s);
    return answer.status == 200 ? int(answer.json.value(u"sessions"_s).toArray().size()) : -1;
}

// Runs the event loop until `done` holds, as the program's own loop runs: QTest::qWaitFor sleeps
// 10 ms between its passes, which would hold every step of a connect back by as much.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(1);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

int fail(const char* why) {
    std::fprintf(stderr, "window side: %s\n", why);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (qEnvironmentVariable("TOLVANE_E2E_LAB").isEmpty())
        return fail("runs only inside the lab's client namespace, started by the bench");
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    Str::setPreferredLanguagesSource([] { return QStringList{u"en-US"_s}; });
    FakeSecureStorage::install();
    tolvane_register_wireguard_tunnel(platform::PluginRegistry::global());
    await(SecureStore::instance().setOnboardingDone());
    await(SecureStore::instance().setPrivacyNoticeAccepted());

    UiApp app;
    if (!app.window || !QTest::qWaitForWindowExposed(app.window))
        return fail("no window");
    if (!QTest::qWaitFor([&] { return app.currentScreenName() == u"authScreen"_s; }, 15000))
        return fail("no sign-in screen");
    app.click(app.find(u"continue-as-guest"_s));
    if (!app.reach(u"homeScreen"_s, 15000))
        return fail("no home screen");
    // The tap connects to the quickest location, as a user's would once home has measured.
    if (!QTest::qWaitFor([&] { return app.container->read(latencyProvider).hasValue(); }, 15000))
        return fail("no latencies");

    // The first frame drawn once the label says so.
    bool waiting = false;
    qint64 shownNs = 0;
    QObject::connect(app.window, &QQuickWindow::frameSwapped, app.window, [&] {
        if (waiting && text(app.find(u"statusLabel"_s)) == Str::protectedLabel()) {
            shownNs = monotonicNs();
            waiting = false;
        }
    });
    for (int run = 0; run < runs; ++run) {
        QQuickItem* button = app.find(u"connectButton"_s);
        if (!button || text(app.find(u"statusLabel"_s)) != Str::notProtected())
            return fail("not on a disconnected home screen");
        if (!QTest::qWaitFor([&] { return app.settled(); }, 5000))
            return fail("the screens kept moving");
        shownNs = 0;
        waiting = true;
        const qint64 tapNs = monotonicNs();
        app.click(button);
        if (!waitUntil([&] { return shownNs != 0; }, 60000))
            return fail("never shown connected");
        std::printf("run %lld %lld\n", static_cast<long long>(tapNs),
                    static_cast<long long>(shownNs));
        std::fflush(stdout);

        app.click(app.find(u"connectButton"_s));
        if (!QTest::qWaitFor(
                [&] { return text(app.find(u"statusLabel"_s)) == Str::notProtected(); }, 30000))
            return fail("never shown disconnected");
        if (!QTest::qWaitFor(
                [&] { return detachedTasksRunning() == 0 && sessionsOnService() == 0; }, 15000))
            return fail("the session was not released");
    }
    return 0;
}
