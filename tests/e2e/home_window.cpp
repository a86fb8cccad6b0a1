// The real window with the real tunnel plug-in, driven as a user would. tst_e2e_home starts it
// inside the lab's client namespace (ip netns exec), pointed at the development service in the
// server namespace; run anywhere else it would bring a full tunnel up where it must not, so it
// refuses to run without the lab's marker.
#include "ui/shell_harness.h"

#include "cli_harness.h"

#include "app/strings/strings.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_store.h"
#include "state/detach.h"
#include "support/await.h"
#include "support/fake_secure_storage.h"
#include "support/process.h"

#include "tolvane/platform/registry.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QTest>

void tolvane_register_wireguard_tunnel(tolvane::platform::PluginRegistry& registry);

using namespace Qt::StringLiterals;
using namespace tolvane;
using namespace tolvane::test;

namespace {

QString text(const QQuickItem* item) {
    return item ? item->property("text").toString() : QString();
}

} // namespace

class HomeWindow : public QObject {
    Q_OBJECT

    QString m_interface;
    QString m_probe;

    bool interfacePresent() const {
        return runCommand(findTool(u"ip"_s), {u"link"_s, u"show"_s, m_interface}).exitCode == 0;
    }

    int sessionsOnService() const {
        const HttpAnswer answer =
            httpCall(qEnvironmentVariable("TOLVANE_API_BASE_URL"),
                     qEnvironmentVariable("TOLVANE_EXTRA_CA_FILE"), "GET", u"/dev/sessions"_s);
        return answer.status == 200 ? int(answer.json.value(u"sessions"_s).toArray().size()) : -1;
    }

    // The home screen of a guest: signed in already by an earlier test, or now.
    static bool reachHome(UiApp& app) {
        if (!QTest::qWaitFor(
                [&] {
                    const QString screen = app.currentScreenName();
                    return screen == u"authScreen"_s || screen == u"homeScreen"_s;
                },
                15000))
            return false;
        if (app.currentScreenName() == u"authScreen"_s)
            app.click(app.find(u"continue-as-guest"_s));
        return app.reach(u"homeScreen"_s, 15000);
    }

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariable("TOLVANE_E2E_LAB").isEmpty())
            QSKIP("runs only inside the lab's client namespace, started by tst_e2e_home");
        m_interface = qEnvironmentVariable("TOLVANE_WG_INTERFACE");
        m_probe = qEnvironmentVariable("TOLVANE_TUNNEL_PROBE");
        QVERIFY(!m_interface.isEmpty() && !m_probe.isEmpty());
        Str::setPreferredLanguagesSource([] { return QStringList{u"en-US"_s}; });
        FakeSecureStorage::install();
        tolvane_register_wireguard_tunnel(platform::PluginRegistry::global());
        await(SecureStore::instance().setOnboardingDone());
        await(SecureStore::instance().setPrivacyNoticeAccepted());
    }

    void guestConnectsTransfersDisconnects() {
        UiApp app;
        QTRY_COMPARE_WITH_TIMEOUT(app.currentScreenName(), u"authScreen"_s, 15000);
        QVERIFY(QTest::qWaitForWindowExposed(app.window));
        app.click(app.find(u"continue-as-guest"_s));
        QTRY_COMPARE_WITH_TIMEOUT(app.currentScreenName(), u"homeScreen"_s, 15000);
        QCOMPARE(text(app.find(u"statusLabel"_s)), Str::notProtected());
        QVERIFY(!interfacePresent());

        app.click(app.find(u"connectButton"_s));
        QTRY_COMPARE_WITH_TIMEOUT(text(app.find(u"statusLabel"_s)), Str::protectedLabel(), 60000);
        QVERIFY(interfacePresent());
        QVERIFY(UiApp::shown(app.find(u"connectedContent"_s)));
        QVERIFY(UiApp::shown(app.find(u"dataSummary"_s)));
        // Counted from the moment the session came up.
        QCOMPARE(text(app.find(u"dataSummary"_s)), u"\u200E↓ 0 B   ·   ↑ 0 B"_s);

        // Transfers through the tunnel (exchanges with the service behind the probe address)
        // until the traffic line moves. On a cold start the session's first byte reading can come
        // after the first exchanges, which it then takes as its baseline.
        const auto moved = [&] {
            const QString summary = text(app.find(u"dataSummary"_s));
            return !summary.contains(u"↓ 0 B"_s) && !summary.contains(u"↑ 0 B"_s);
        };
        QDeadlineTimer transferring(30000);
        while (!moved() && !transferring.hasExpired()) {
            QCOMPARE(
                runCommand(m_probe, {u"connect"_s, u"1.1.1.1"_s, u"443"_s, u"3000"_s}, {}, 10000)
                    .exitCode,
                0);
            QTest::qWait(200);
        }
        QVERIFY2(moved(), qPrintable(text(app.find(u"dataSummary"_s))));

        app.click(app.find(u"connectButton"_s));
        QTRY_COMPARE_WITH_TIMEOUT(text(app.find(u"statusLabel"_s)), Str::notProtected(), 30000);
        QVERIFY(!interfacePresent());
        QTRY_VERIFY(UiApp::shown(app.find(u"lastConnectedCard"_s)));
        // The screen shows the tunnel gone as soon as it stops; the session's release follows.
        QTRY_VERIFY_WITH_TIMEOUT(sessionsOnService() == 0, 10000);
    }

    // Connected through the tunnel service, which the test then restarts twice: once with the
    // tunnel left up (the window stays connected), once with the tunnel gone meanwhile (the
    // window must not go on saying connected). The test and this program meet through marker
    // files in TOLVANE_E2E_MARKERS.
    void followsTheServiceThroughRestarts() {
        const QString markers = qEnvironmentVariable("TOLVANE_E2E_MARKERS");
        if (markers.isEmpty())
            QSKIP("needs the test's marker folder (tst_e2e_daemon)");
        const auto mark = [&](const QString& name) {
            QFile file(markers + u'/' + name);
            return file.open(QIODevice::WriteOnly);
        };
        const auto marked = [&](const QString& name) {
            return QFile::exists(markers + u'/' + name);
        };
        UiApp app;
        QTRY_COMPARE_WITH_TIMEOUT(app.currentScreenName(), u"authScreen"_s, 15000);
        app.click(app.find(u"continue-as-guest"_s));
        QTRY_COMPARE_WITH_TIMEOUT(app.currentScreenName(), u"homeScreen"_s, 15000);
        app.click(app.find(u"connectButton"_s));
        QTRY_COMPARE_WITH_TIMEOUT(text(app.find(u"statusLabel"_s)), Str::protectedLabel(), 60000);

        QVERIFY(mark(u"connected"_s));
        QTRY_VERIFY_WITH_TIMEOUT(marked(u"restarted"_s), 60000);
        // The new service adopted the tunnel and said so: the window stays connected throughout.
        for (QDeadlineTimer settle(1500); !settle.hasExpired(); QTest::qWait(50))
            QCOMPARE(text(app.find(u"statusLabel"_s)), Str::protectedLabel());
        QVERIFY(interfacePresent());

        QVERIFY(mark(u"seen-restart"_s));
        QTRY_VERIFY_WITH_TIMEOUT(marked(u"gone"_s), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(text(app.find(u"statusLabel"_s)), Str::notProtected(), 15000);
    }

    // A second tap while the disconnect is still under way connects again: the screen comes to
    // protected on a tunnel that carries traffic, and the service holds the new session only.
    void connectWhileDisconnecting() {
        UiApp app;
        QVERIFY(reachHome(app));
        QCOMPARE(text(app.find(u"statusLabel"_s)), Str::notProtected());
        app.click(app.find(u"connectButton"_s));
        QTRY_COMPARE_WITH_TIMEOUT(text(app.find(u"statusLabel"_s)), Str::protectedLabel(), 60000);

        app.click(app.find(u"connectButton"_s));
        QCOMPARE(text(app.find(u"statusLabel"_s)), Str::disconnecting());
        app.click(app.find(u"connectButton"_s));
        QCOMPARE(text(app.find(u"statusLabel"_s)), Str::connecting());
        // Connecting until it is up: never "not protected" on the way.
        QVERIFY(QTest::qWaitFor(
            [&] { return text(app.find(u"statusLabel"_s)) != Str::connecting(); }, 60000));
        QCOMPARE(text(app.find(u"statusLabel"_s)), Str::protectedLabel());
        QVERIFY(interfacePresent());
        QCOMPARE(runCommand(m_probe, {u"connect"_s, u"1.1.1.1"_s, u"443"_s, u"3000"_s}, {}, 10000)
                     .exitCode,
                 0);
        // Both taps have run to their end: no release is still on its way to the service.
        QTRY_COMPARE_WITH_TIMEOUT(detachedTasksRunning(), std::size_t(0), 15000);
        QCOMPARE(sessionsOnService(), 1);
        QCOMPARE(text(app.find(u"statusLabel"_s)), Str::protectedLabel());

        app.click(app.find(u"connectButton"_s));
        QTRY_COMPARE_WITH_TIMEOUT(text(app.find(u"statusLabel"_s)), Str::notProtected(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(sessionsOnService() == 0, 10000);
    }
};

QTEST_MAIN(HomeWindow)
#include "home_window.moc"
