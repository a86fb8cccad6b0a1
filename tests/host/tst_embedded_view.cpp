// The Qt side of the engine boundary on X11: a QQuickWindow inside a window another X client owns,
// as the Windows host's main window owns the view there.

#include "embedded_view.h"
#include "support/event_loop.h"
#include "support/xvfb_display.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

using namespace Qt::StringLiterals;
using tolvane::engine::EmbeddedView;

namespace {

QSize windowSize(xcb_connection_t* connection, xcb_window_t window) {
    auto* reply = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    const QSize size = reply ? QSize(reply->width, reply->height) : QSize();
    std::free(reply);
    return size;
}

xcb_window_t parentOf(xcb_connection_t* connection, xcb_window_t window) {
    auto* reply = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    const xcb_window_t parent = reply ? reply->parent : 0;
    std::free(reply);
    return parent;
}

} // namespace

class TestEmbeddedView : public QObject {
    Q_OBJECT

private:
    // The foreign parent lives on a connection of its own: Qt knows nothing of it.
    xcb_connection_t* m_host = nullptr;
    xcb_window_t m_parent = 0;
    std::unique_ptr<QQuickWindow> m_view;
    std::unique_ptr<EmbeddedView> m_embedded;

private Q_SLOTS:
    void init() {
        m_host = xcb_connect(nullptr, nullptr);
        QVERIFY(m_host && !xcb_connection_has_error(m_host));
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_host)).data;
        m_parent = xcb_generate_id(m_host);
        xcb_create_window(m_host, XCB_COPY_FROM_PARENT, m_parent, screen->root, 0, 0, 640, 480, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(m_host, m_parent);
        // A round trip: the server has made the window before Qt's connection asks about it,
        // as a host's window exists before it hands the handle over.
        QVERIFY(windowSize(m_host, m_parent).isValid());

        m_view = std::make_unique<QQuickWindow>();
        m_view->setColor(Qt::darkBlue);
        m_embedded = std::make_unique<EmbeddedView>(m_view.get());
    }

    void cleanup() {
        m_embedded.reset();
        m_view.reset();
        if (m_host) {
            xcb_destroy_window(m_host, m_parent);
            xcb_disconnect(m_host);
        }
        m_host = nullptr;
    }

    void embedsIntoTheForeignWindow() {
        QVERIFY(m_embedded->embedInto(m_parent));
        const auto view = static_cast<xcb_window_t>(m_embedded->viewWindow());
        QVERIFY(view != 0);
        QCOMPARE(parentOf(m_host, view), m_parent);
        QTRY_COMPARE(windowSize(m_host, view), QSize(640, 480));
    }

    void refusesAHandleThatIsNoWindow() {
        const auto missing = xcb_generate_id(m_host);
        QVERIFY(!m_embedded->embedInto(missing));
        QVERIFY(!m_view->isVisible());
        QVERIFY(m_embedded->embedInto(m_parent));
    }

    // The next-frame callback fires once for the first frame, never again on its own, and a
    // forced redraw gives a new frame.
    void framesAreReported() {
        QSignalSpy swapped(m_view.get(), &QQuickWindow::frameSwapped);
        int firstFrames = 0;
        m_embedded->setNextFrameCallback([&] { ++firstFrames; });
        QVERIFY(m_embedded->embedInto(m_parent));
        QTRY_COMPARE(firstFrames, 1);

        const auto before = swapped.size();
        m_embedded->forceRedraw();
        QTRY_VERIFY(swapped.size() > before);
        // The view hears of a swap through a queued call, posted before the spy counted it.
        QVERIFY(tolvane::test::processPostedWork());
        QCOMPARE(firstFrames, 1);

        int laterFrames = 0;
        m_embedded->setNextFrameCallback([&] { ++laterFrames; });
        m_embedded->forceRedraw();
        QTRY_COMPARE(laterFrames, 1);
    }

    void followsTheParentsSize_data() {
        QTest::addColumn<QList<QSize>>("sizes");
        QTest::newRow("larger") << QList<QSize>{QSize(1024, 700)};
        QTest::newRow("smaller, then larger") << QList<QSize>{QSize(320, 200), QSize(900, 480)};
    }
    void followsTheParentsSize() {
        QFETCH(QList<QSize>, sizes);
        QVERIFY(m_embedded->embedInto(m_parent));
        const auto view = static_cast<xcb_window_t>(m_embedded->viewWindow());
        for (const QSize& size : sizes) {
            const uint32_t values[] = {static_cast<uint32_t>(size.width()),
                                       static_cast<uint32_t>(size.height())};
            xcb_configure_window(m_host, m_parent,
                                 XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
            xcb_flush(m_host);
            QTRY_COMPARE(m_view->size(), size);
            QTRY_COMPARE(windowSize(m_host, view), size);
        }
    }

    // Plug-in handlers see the host's messages in the order they were added; the first that
    // takes a message ends the walk, and a removed handler sees nothing more.
    void topLevelMessagesGoToHandlersInOrder() {
        QStringList seen;
        int message = 42;
        m_embedded->addTopLevelMessageHandler([&](void* m) -> std::optional<qintptr> {
            seen << u"first"_s;
            return *static_cast<int*>(m) == 42 ? std::optional<qintptr>()
                                               : std::optional<qintptr>(1);
        });
        const int taker =
            m_embedded->addTopLevelMessageHandler([&](void*) -> std::optional<qintptr> {
                seen << u"taker"_s;
                return 7;
            });
        m_embedded->addTopLevelMessageHandler([&](void*) -> std::optional<qintptr> {
            seen << u"last"_s;
            return std::nullopt;
        });

        QCOMPARE(m_embedded->handleTopLevelMessage(&message), std::optional<qintptr>(7));
        QCOMPARE(seen, QStringList({u"first"_s, u"taker"_s}));

        seen.clear();
        m_embedded->removeTopLevelMessageHandler(taker);
        QCOMPARE(m_embedded->handleTopLevelMessage(&message), std::optional<qintptr>());
        QCOMPARE(seen, QStringList({u"first"_s, u"last"_s}));
    }
};

// The test brings its own X server: Qt connects to it when the application starts.
int main(int argc, char** argv) {
    tolvane::test::XvfbDisplay display;
    QString error;
    if (!display.start(&error)) {
        qCritical("%s", qPrintable(error));
        return 1;
    }
    qputenv("DISPLAY", display.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    TestEmbeddedView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_embedded_view.moc"
