#include "app/router/router.h"
#include "app/router/router_provider.h"
#include "app/web/web_pages.h"
#include "core/auth/auth_controller.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_store.h"
#include "features/auth/auth_screen_state.h"
#include "features/onboarding/onboarding_screen_state.h"
#include "features/privacy/privacy_notice_state.h"
#include "state/container.h"
#include "state/detach.h"

#include "support/await.h"
#include "support/client_test.h"
#include "support/fake_secure_storage.h"
#include "support/fake_url_launcher.h"
#include "support/https_test_server.h"

#include "tolvane/platform/platform_error.h"
#include "tolvane/platform/registry.h"

#include <QCoro/QCoroTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvane;
using namespace tolvane::test;

namespace {

// A flag write that counts its calls, takes a moment, and fails while `failures` lasts;
// otherwise it stores through the real store.
struct CountingWriter {
    int calls = 0;
    int failures = 0;

    QCoro::Task<void> run(std::function<QCoro::Task<void>()> store) {
        ++calls;
        co_await QCoro::sleepFor(20ms);
        if (failures > 0) {
            --failures;
            throw platform::PlatformError(u"preferences_error"_s, u"not writable"_s);
        }
        co_await store();
    }
};

} // namespace

class TestFirstRunScreens : public ClientTest {
    Q_OBJECT

    CountingWriter m_writer;

    SecureStore& store() { return SecureStore::instance(); }

    std::unique_ptr<OnboardingScreenState> onboarding() {
        return std::make_unique<OnboardingScreenState>(*m_container, [this] {
            return m_writer.run([this] { return store().setOnboardingDone(); });
        });
    }
    std::unique_ptr<PrivacyNoticeState> privacyNotice() {
        return std::make_unique<PrivacyNoticeState>(*m_container, [this] {
            return m_writer.run([this] { return store().setPrivacyNoticeAccepted(); });
        });
    }

private Q_SLOTS:
    void initTestCase() {
        // Nothing here should reach the service; if something did, it stays on loopback.
        QVERIFY(setUpService());
    }

    void init() {
        FakeSecureStorage::install(); // no saved session: signed out at start
        openPreferences()->clear();
        m_writer = {};
        startClient();
    }

    void cleanup() { stopClient(); }

    // --- onboarding ---------------------------------------------------------------------------

    void pages_data() {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("last");
        QTest::newRow("first") << 0 << 0 << false;
        QTest::newRow("middle") << 1 << 1 << false;
        QTest::newRow("last: get started") << 2 << 2 << true;
        QTest::newRow("before the first") << -1 << 0 << false;
        QTest::newRow("past the last") << 3 << 2 << true;
    }
    void pages() {
        QFETCH(int, requested);
        QFETCH(int, shown);
        QFETCH(bool, last);
        OnboardingScreenState screen(*m_container);
        screen.setPage(1);
        screen.setPage(requested);
        QCOMPARE(screen.page(), shown);
        QCOMPARE(screen.lastPage(), last);
    }

    void finishStoresOnceAndMovesOn_data() {
        QTest::addColumn<int>("page");
        QTest::newRow("skip on the first page") << 0;
        QTest::newRow("get started on the last page") << 2;
    }
    void finishStoresOnceAndMovesOn() {
        QFETCH(int, page);
        QTRY_COMPARE(router().location(), u"/onboarding"_s);
        auto screen = onboarding();
        screen->setPage(page);

        screen->finish();
        QVERIFY(screen->finishing());
        screen->finish(); // a second tap while the flag is written
        QTRY_COMPARE(router().location(), u"/privacy-notice"_s);
        screen->finish();                                     // and one after
        QTRY_COMPARE(detachedTasksRunning(), std::size_t(0)); // every tap's work has ended
        QCOMPARE(m_writer.calls, 1);
        QVERIFY(await(store().onboardingDone()));
        QCOMPARE(router().locations(), QStringList{u"/privacy-notice"_s});
    }

    void failedWriteKeepsTheScreen() {
        QTRY_COMPARE(router().location(), u"/onboarding"_s);
        auto screen = onboarding();
        m_writer.failures = 1;
        await(screen->completeOnboarding());
        QCOMPARE(router().location(), u"/onboarding"_s);
        QVERIFY(!await(store().onboardingDone()));
        QVERIFY(!screen->finishing()); // the next tap tries again

        await(screen->completeOnboarding());
        QCOMPARE(m_writer.calls, 2);
        QCOMPARE(router().location(), u"/privacy-notice"_s);
    }

    // --- privacy notice -----------------------------------------------------------------------

    void acceptMovesOnOnceTheFlagReloads_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("after");
        QTest::newRow("signed out: sign-in screen") << false << u"/auth"_s;
        QTest::newRow("signed in: home") << true << u"/home"_s;
    }
    void acceptMovesOnOnceTheFlagReloads() {
        QFETCH(bool, signedIn);
        QFETCH(QString, after);
        await(store().setOnboardingDone());
        startClient();
        QTRY_COMPARE(router().location(), u"/privacy-notice"_s);
        if (signedIn) {
            m_container->notifier(authControllerProvider)
                .setState(AuthLoggedIn{User(u"u1"_s, u"a@example.com"_s), true});
            QCOMPARE(router().location(), u"/privacy-notice"_s);
        }

        auto screen = privacyNotice();
        screen->accept();
        screen->accept(); // the button stays enabled: a second tap repeats the same steps
        QTRY_COMPARE(m_writer.calls, 2);
        QTRY_COMPARE(router().location(), after);
        QTRY_COMPARE(detachedTasksRunning(), std::size_t(0)); // both taps' work has ended
        QCOMPARE(router().locations(), QStringList{after});
        QVERIFY(await(store().privacyNoticeAccepted()));
    }

    void failedAcceptKeepsTheNotice() {
        await(store().setOnboardingDone());
        startClient();
        QTRY_COMPARE(router().location(), u"/privacy-notice"_s);
        auto screen = privacyNotice();
        m_writer.failures = 1;
        await(screen->storeAcceptance());
        QCOMPARE(router().location(), u"/privacy-notice"_s);
        QVERIFY(!await(store().privacyNoticeAccepted()));
    }

    // --- web pages ----------------------------------------------------------------------------

    void webPageUrl_data() {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::newRow("terms") << u"https://tolvane.example"_s << u"/terms"_s
                               << u"https://tolvane.example/terms"_s;
        QTest::newRow("privacy") << u"https://tolvane.example"_s << u"/privacy"_s
                                 << u"https://tolvane.example/privacy"_s;
        QTest::newRow("origin with a trailing slash")
            << u"https://tolvane.example/"_s << u"/terms"_s << u"https://tolvane.example/terms"_s;
        QTest::newRow("site under a path") << u"https://example.net/vpn/"_s << u"/privacy"_s
                                           << u"https://example.net/vpn/privacy"_s;
        QTest::newRow("port kept")
            << u"http://127.0.0.1:8080"_s << u"/terms"_s << u"http://127.0.0.1:8080/terms"_s;
    }
    void webPageUrl() {
        QFETCH(QString, origin);
        QFETCH(QString, path);
        QFETCH(QString, url);
        qputenv("TOLVANE_WEB_ORIGIN", origin.toUtf8());
        QCOMPARE(tolvane::webPageUrl(path), QUrl(url));
        qunsetenv("TOLVANE_WEB_ORIGIN");
    }

    void linksOpenThroughTheLauncher() {
        qputenv("TOLVANE_WEB_ORIGIN", "https://tolvane.example");
        FakeUrlLauncher* launcher = FakeUrlLauncher::install();
        PrivacyNoticeState notice(*m_container);
        AuthScreenState auth(*m_container);
        notice.openPrivacy();
        notice.openTerms();
        auth.openTerms();
        auth.openPrivacy();
        QCOMPARE(launcher->opened, (QList<QUrl>{QUrl(u"https://tolvane.example/privacy"_s),
                                                QUrl(u"https://tolvane.example/terms"_s),
                                                QUrl(u"https://tolvane.example/terms"_s),
                                                QUrl(u"https://tolvane.example/privacy"_s)}));

        // A launcher that refuses, and none at all: nothing happens and nothing fails.
        launcher->answer = false;
        notice.openTerms();
        QCOMPARE(launcher->opened.size(), 5);
        platform::PluginRegistry::global().clear();
        FakeSecureStorage::install();
        notice.openTerms();
        auth.openPrivacy();
        qunsetenv("TOLVANE_WEB_ORIGIN");
    }
};

QTEST_MAIN(TestFirstRunScreens)
#include "tst_first_run_screens.moc"
