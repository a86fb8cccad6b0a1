#include "native_parent.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace tolvane::engine {
namespace {

// Asks the X server for the parent's configure events on Qt's own connection and picks them out
// of Qt's event stream.
class XcbParentWatcher final : public NativeParentWatcher, public QAbstractNativeEventFilter {
public:
    XcbParentWatcher(xcb_connection_t* connection, xcb_window_t window,
                     std::function<void(QSize)> onResize)
        : m_connection(connection)
        , m_window(window)
        , m_onResize(std::move(onResize)) {
        // Nothing to follow when the handle is no window.
        if (!size().isValid())
            return;
        m_following = true;
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_window, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
        qGuiApp->installNativeEventFilter(this);
    }

    ~XcbParentWatcher() override {
        if (!m_following)
            return;
        qGuiApp->removeNativeEventFilter(this);
        const uint32_t mask = XCB_EVENT_MASK_NO_EVENT;
        xcb_change_window_attributes(m_connection, m_window, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }

    QSize size() const override {
        xcb_generic_error_t* error = nullptr;
        xcb_get_geometry_reply_t* reply =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_window), &error);
        QSize result;
        if (reply)
            result = QSize(reply->width, reply->height);
        std::free(reply);
        std::free(error);
        return result;
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & ~0x80) != XCB_CONFIGURE_NOTIFY)
            return false;
        const auto* configure = static_cast<const xcb_configure_notify_event_t*>(message);
        if (configure->window != m_window)
            return false;
        const QSize size(configure->width, configure->height);
        if (size != m_lastSize) {
            m_lastSize = size;
            m_onResize(size);
        }
        return false; // Qt has no window of its own for it; let it pass
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_window;
    std::function<void(QSize)> m_onResize;
    QSize m_lastSize;
    bool m_following = false;
};

} // namespace

std::unique_ptr<NativeParentWatcher>
NativeParentWatcher::create(WId window, std::function<void(QSize)> onResize) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return nullptr;
    return std::make_unique<XcbParentWatcher>(x11->connection(), static_cast<xcb_window_t>(window),
                                              std::move(onResize));
}

} // namespace tolvane::engine
