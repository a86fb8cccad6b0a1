#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWindow>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QQuickWindow;

namespace tolvane::engine {

class NativeParentWatcher;

// The engine's side of the host boundary: puts the application's QQuickWindow into a native window
// that the host owns (an HWND on Windows, an X11 window elsewhere), keeps it filling that window,
// reports the next drawn frame, redraws on request and lets plug-ins see the host's top-level
// window messages first.
class EmbeddedView : public QObject {
    Q_OBJECT
public:
    // The platform's message (a MSG on Windows); a handler that takes it returns the result.
    using MessageHandler = std::function<std::optional<qintptr>(void* message)>;

    explicit EmbeddedView(QQuickWindow* view, QObject* parent = nullptr);
    ~EmbeddedView() override;

    // Makes the view a child of the native window, sized to it, and shows it. False when the
    // handle is not a window.
    bool embedInto(WId nativeParent);
    // The view's own native window.
    WId viewWindow() const;

    // Called once, on this object's thread, after the next frame has been swapped to the screen.
    void setNextFrameCallback(std::function<void()> callback);
    // Schedules a frame at once.
    void forceRedraw();

    // Handlers see messages in the order they were added; the first that takes one ends the walk.
    int addTopLevelMessageHandler(MessageHandler handler);
    void removeTopLevelMessageHandler(int id);
    std::optional<qintptr> handleTopLevelMessage(void* message) const;

private:
    void onFrameSwapped();
    void fillParent(QSize physicalSize);

    QPointer<QQuickWindow> m_view;
    std::unique_ptr<QWindow> m_parent; // the foreign window wrapping the host's handle
    std::unique_ptr<NativeParentWatcher> m_watcher;
    std::function<void()> m_nextFrame;
    std::vector<std::pair<int, MessageHandler>> m_handlers;
    int m_nextHandlerId = 1;
};

} // namespace tolvane::engine
