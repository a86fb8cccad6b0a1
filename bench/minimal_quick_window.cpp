// The reference the start-up bench compares the client with: the smallest Qt Quick program in the
// client's style and window size. With TOLVANE_REPORT_FIRST_FRAME=1 it prints one line
// "first-frame" when its window has drawn for the first time, as the client's host does. With
// --hide-on-close its close button hides the window and the program keeps running, as the
// client's does while it has a tray icon.

#include <QEvent>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QUrl>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr auto mainQml = R"(import QtQuick
import QtQuick.Controls

ApplicationWindow {
    title: "minimal"
    width: 1280
    height: 720
    visible: true
    Label {
        anchors.centerIn: parent
        text: "Minimal window"
    }
}
)";

// Turns a close request into hiding the window.
class HideOnClose : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Close)
            return QObject::eventFilter(watched, event);
        event->ignore();
        QMetaObject::invokeMethod(
            watched, [watched] { static_cast<QWindow*>(watched)->hide(); }, Qt::QueuedConnection);
        return true;
    }
};

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(u"Material"_s);

    QQmlApplicationEngine engine;
    engine.loadData(QByteArray(mainQml));
    auto* window = engine.rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window) {
        std::fprintf(stderr, "minimal_quick_window: the window did not load\n");
        return 1;
    }

    HideOnClose hideOnClose;
    if (QCoreApplication::arguments().contains(u"--hide-on-close"_s)) {
        QGuiApplication::setQuitOnLastWindowClosed(false);
        window->installEventFilter(&hideOnClose);
    }

    if (qEnvironmentVariableIntValue("TOLVANE_REPORT_FIRST_FRAME") == 1) {
        // Reported on the UI thread after the first swap, the same path the client's host takes.
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [] {
                std::fputs("first-frame\n", stdout);
                std::fflush(stdout);
            },
            Qt::SingleShotConnection);
    }
    return QGuiApplication::exec();
}
