// The Windows window plug-in's Qt side against a fake core: the close request, the resumes and
// the operations as the application sees them.

#include "windows_window_manager.h"

#include "support/await.h"

#include "tolvane/platform/registry.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tolvane;
using test::await;

namespace {

class FakeWindowCore : public windows::WindowCore {
public:
    windows::WindowEvents* events = nullptr;
    QStringList calls;
    bool prevent = false;
    bool answer = true; // what show, focus, hide and destroy answer

    void setEvents(windows::WindowEvents* e) override { events = e; }
    void setPreventClose(bool p) override { prevent = p; }
    bool preventClose() const override { return prevent; }
    bool show() override { return record(u"show"_s); }
    bool focus() override { return record(u"focus"_s); }
    bool hide() override { return record(u"hide"_s); }
    bool destroy() override { return record(u"destroy"_s); }

private:
    bool record(const QString& call) {
        calls << call;
        return answer;
    }
};

} // namespace

class TestWindowsWindowManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { platform::PluginRegistry::global().clear(); }

    // The listener hides the window: that must not happen inside the host's own WM_CLOSE
    // handling, so the request arrives once the core's call has returned.
    void closeRequestArrivesAfterTheHostReturns() {
        auto core = std::make_unique<FakeWindowCore>();
        FakeWindowCore* fake = core.get();
        plugins::WindowsWindowManager window(std::move(core));
        QSignalSpy requested(&window, &platform::WindowManager::closeRequested);
        fake->events->windowCloseRequested();
        QCOMPARE(requested.size(), 0);
        QVERIFY(requested.wait(1000));
        QCOMPARE(requested.size(), 1);
    }

    // A request still queued when the facility goes is dropped, not delivered to a dead object.
    void queuedRequestGoesWithTheFacility() {
        auto core = std::make_unique<FakeWindowCore>();
        FakeWindowCore* fake = core.get();
        auto window = std::make_unique<plugins::WindowsWindowManager>(std::move(core));
        int delivered = 0;
        QObject::connect(window.get(), &platform::WindowManager::closeRequested, window.get(),
                         [&delivered] { ++delivered; });
        fake->events->windowCloseRequested();
        window.reset();
        QCoreApplication::processEvents();
        QCOMPARE(delivered, 0);
    }

    void preventCloseIsTheCores() {
        auto core = std::make_unique<FakeWindowCore>();
        FakeWindowCore* fake = core.get();
        plugins::WindowsWindowManager window(std::move(core));
        QVERIFY(!await(window.isPreventClose()));
        await(window.setPreventClose(true));
        QVERIFY(fake->prevent);
        QVERIFY(await(window.isPreventClose()));
        await(window.setPreventClose(false));
        QVERIFY(!fake->prevent);
    }

    // Each reaches the core; one the core could not carry out (no main window yet) is logged
    // and ignored, as on Linux before the host attaches its window.
    void operationsReachTheCore_data() {
        QTest::addColumn<bool>("answer");
        QTest::newRow("carried out") << true;
        QTest::newRow("no main window") << false;
    }
    void operationsReachTheCore() {
        QFETCH(bool, answer);
        auto core = std::make_unique<FakeWindowCore>();
        FakeWindowCore* fake = core.get();
        fake->answer = answer;
        plugins::WindowsWindowManager window(std::move(core));
        if (!answer) {
            for (const char* operation : {"show", "hide", "destroy"})
                QTest::ignoreMessage(QtWarningMsg,
                                     qPrintable(QString::fromLatin1(operation) +
                                                u" did not reach the main window: ignored"_s));
        }
        await(window.initialize());
        await(window.show());
        await(window.focus());
        await(window.hide());
        await(window.destroy());
        QCOMPARE(fake->calls, QStringList({u"show"_s, u"focus"_s, u"hide"_s, u"destroy"_s}));
    }

    // The Windows entry point's last step: both facilities in the registry, the core's resumes
    // reaching the lifecycle listener.
    void publishedWithTheLifecycle() {
        auto core = std::make_unique<FakeWindowCore>();
        FakeWindowCore* fake = core.get();
        windows::publishWindow(std::move(core));
        auto& registry = platform::PluginRegistry::global();
        auto* window = registry.get<platform::WindowManager>(
            QString::fromLatin1(platform::facility::windowManager));
        auto* lifecycle = registry.get<platform::AppLifecycle>(
            QString::fromLatin1(platform::facility::lifecycle));
        QVERIFY(window);
        QVERIFY(lifecycle);
        QSignalSpy resumed(lifecycle, &platform::AppLifecycle::resumed);
        fake->events->windowResumed();
        fake->events->windowResumed();
        QCOMPARE(resumed.size(), 2);
        await(window->show());
        QCOMPARE(fake->calls, QStringList{u"show"_s});
    }
};

QTEST_GUILESS_MAIN(TestWindowsWindowManager)
#include "tst_windows_window_manager.moc"
