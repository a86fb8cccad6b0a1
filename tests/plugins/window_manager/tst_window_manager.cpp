#include "quick_window_manager.h"

#include "support/await.h"
#include "support/private_session.h"
#include "support/process.h"
#include "support/x_client.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>

using namespace Qt::StringLiterals;
using namespace tolvane;
using test::await;

namespace {

constexpr const char* kLifecycleChild = "lifecycle-child";

// The program's end as the host sees it: prevent-close set, the window hidden, then the last
// other window closes (Qt would try to end the program here), then destroy. Prints "alive" when
// it got past the close, and how the loop ended.
int lifecycleChild(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQuickWindow window;
    window.setGeometry(200, 200, 400, 300);
    QQuickWindow other;
    other.setGeometry(700, 200, 200, 200);
    plugins::QuickWindowManager manager;
    int closeRequests = 0;
    QObject::connect(&manager, &platform::WindowManager::closeRequested, &app,
                     [&closeRequests] { ++closeRequests; });
    manager.attachWindow(&window);
    window.show();
    QTimer::singleShot(0, &app, [&] {
        await(manager.setPreventClose(true));
        await(manager.hide());
        other.show();
        QTimer::singleShot(0, &app, [&app, &manager, &other] {
            other.close();
            // Queued twice: Qt decides about the last window at the close, then runs its quit.
            QTimer::singleShot(0, &app, [&app, &manager] {
                QTimer::singleShot(0, &app, [&manager] {
                    std::puts("alive");
                    std::fflush(stdout);
                    await(manager.destroy());
                });
            });
        });
    });
    const int status = app.exec();
    // Qt's own attempt to quit would also have shown up as a close request.
    std::printf("exec returned %d, window handle %s, close requests %d\n", status,
                window.handle() ? "kept" : "gone", closeRequests);
    return status;
}

} // namespace

class TestWindowManager : public QObject {
    Q_OBJECT

private:
    QQuickWindow m_window;
    plugins::QuickWindowManager m_manager;
    plugins::ApplicationStateLifecycle m_lifecycle;
    std::unique_ptr<test::XClient> m_other;

    quint32 nativeId() const { return quint32(m_window.winId()); }

    void makeActive() {
        await(m_manager.show());
        await(m_manager.focus());
        QTRY_COMPARE(QGuiApplication::applicationState(), Qt::ApplicationActive);
    }

private Q_SLOTS:
    void initTestCase() {
        // Calls before the host hands its window over do nothing (and must not crash).
        await(m_manager.show());
        await(m_manager.focus());
        await(m_manager.hide());
        await(m_manager.destroy());
        await(m_manager.setPreventClose(true));
        QVERIFY(await(m_manager.isPreventClose()));
        await(m_manager.setPreventClose(false));

        m_other = std::make_unique<test::XClient>();
        QVERIFY(m_other->isValid());
        m_window.setColor(Qt::darkBlue);
        m_window.setGeometry(200, 200, 400, 300);
        m_manager.attachWindow(&m_window);
        await(m_manager.initialize());
    }

    void init() {
        await(m_manager.setPreventClose(false));
        if (!m_window.isVisible())
            m_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_window));
    }

    // The close button as the window manager reports it, and QWindow::close() from code.
    void closeRequest_data() {
        QTest::addColumn<bool>("fromWindowManager");
        QTest::addColumn<bool>("preventClose");
        QTest::newRow("close button, prevented") << true << true;
        QTest::newRow("close(), prevented") << false << true;
        QTest::newRow("close button, allowed") << true << false;
        QTest::newRow("close(), allowed") << false << false;
    }
    void closeRequest() {
        QFETCH(bool, fromWindowManager);
        QFETCH(bool, preventClose);
        await(m_manager.setPreventClose(preventClose));
        QCOMPARE(await(m_manager.isPreventClose()), preventClose);
        QSignalSpy requested(&m_manager, &platform::WindowManager::closeRequested);
        if (fromWindowManager)
            m_other->requestClose(nativeId());
        else
            m_window.close();

        if (preventClose) {
            QVERIFY(requested.wait());
            QVERIFY(m_window.isVisible());
            QVERIFY(m_window.isExposed());
        } else {
            QTRY_VERIFY(!m_window.isVisible());
            QCOMPARE(requested.size(), 0);
        }
    }

    void showRestores_data() {
        QTest::addColumn<bool>("minimise");
        QTest::addColumn<bool>("hide");
        QTest::newRow("minimised") << true << false;
        QTest::newRow("hidden") << false << true;
        QTest::newRow("minimised, then hidden") << true << true;
    }
    void showRestores() {
        QFETCH(bool, minimise);
        QFETCH(bool, hide);
        if (minimise) {
            m_other->iconify(nativeId());
            QTRY_VERIFY(m_window.windowStates() & Qt::WindowMinimized);
            QTRY_VERIFY(!m_window.isExposed());
        }
        if (hide) {
            await(m_manager.hide());
            QVERIFY(!m_window.isVisible());
            QTRY_VERIFY(!m_window.isExposed());
        }
        await(m_manager.show());
        QVERIFY(m_window.isVisible());
        QVERIFY(!(m_window.windowStates() & Qt::WindowMinimized));
        QVERIFY(QTest::qWaitForWindowExposed(&m_window));
        m_other->markNormal(nativeId());
        QTRY_COMPARE(m_window.windowStates(), Qt::WindowNoState);
    }

    // Each return to the window is one resume: from another program's window three times, and
    // from the tray (hidden, then shown and focused).
    void resumedOncePerActivation() {
        makeActive();
        QSignalSpy resumed(&m_lifecycle, &platform::AppLifecycle::resumed);
        for (int round = 1; round <= 3; ++round) {
            m_other->takeFocus(nativeId());
            QTRY_VERIFY(QGuiApplication::applicationState() != Qt::ApplicationActive);
            await(m_manager.focus());
            QTRY_COMPARE(resumed.size(), round);
            QCOMPARE(QGuiApplication::focusWindow(), &m_window);
        }
        await(m_manager.hide());
        QTRY_VERIFY(QGuiApplication::applicationState() != Qt::ApplicationActive);
        await(m_manager.show());
        await(m_manager.focus());
        QTRY_COMPARE(resumed.size(), 4);
        // Nothing else arrives for those four activations.
        m_other->takeFocus(nativeId());
        QTRY_VERIFY(QGuiApplication::applicationState() != Qt::ApplicationActive);
        QCOMPARE(resumed.size(), 4);
    }

    // Hidden, the program keeps running; destroy ends it with status 0.
    void destroyEndsTheProgram() {
        const test::CommandResult result =
            test::runCommand(QCoreApplication::applicationFilePath(),
                             {QString::fromLatin1(kLifecycleChild)}, {}, 30000);
        QVERIFY2(result.finished, result.output.constData());
        QVERIFY2(result.output.contains("alive\n"), result.output.constData());
        QVERIFY2(result.output.contains("exec returned 0, window handle gone, close requests 0"),
                 result.output.constData());
        QCOMPARE(result.exitCode, 0);
    }
};

int main(int argc, char** argv) {
    if (const int status = test::runInPrivateSession(argc, argv); status >= 0)
        return status;
    if (argc > 1 && std::strcmp(argv[1], kLifecycleChild) == 0)
        return lifecycleChild(argc, argv);
    QGuiApplication app(argc, argv);
    // The test's own loop must outlive the windows it closes.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    TestWindowManager test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_manager.moc"
