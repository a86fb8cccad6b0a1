#include "support/x_client.h"

#include <QByteArray>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace tolvane::test {

namespace {
constexpr quint32 kNormalState = 1;
constexpr quint32 kIconicState = 3;

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> reply(T* raw) {
    return Reply<T>(raw, &std::free);
}
} // namespace

XClient::XClient(const QString& display) {
    const QByteArray name = display.toLocal8Bit();
    m_connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr);
    if (xcb_connection_has_error(m_connection))
        return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    m_window = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(m_connection, m_window);
    m_protocols = atom("WM_PROTOCOLS");
    m_deleteWindow = atom("WM_DELETE_WINDOW");
    m_tick = atom("TOLVANE_TEST_TICK");
    m_wmState = atom("WM_STATE");
    xcb_flush(m_connection);
}

XClient::~XClient() {
    xcb_disconnect(m_connection);
}

bool XClient::isValid() const {
    return m_connection && !xcb_connection_has_error(m_connection);
}

quint32 XClient::atom(const char* name) {
    auto found = reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, false, uint16_t(std::strlen(name)), name),
        nullptr));
    return found ? found->atom : quint32(XCB_ATOM_NONE);
}

void XClient::takeFocus(quint32 window) {
    xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
    const quint32 value = ++m_ticks;
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_tick, XCB_ATOM_CARDINAL, 32,
                        1, &value);
    xcb_flush(m_connection);
}

void XClient::requestClose(quint32 window) {
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = m_protocols;
    event.data.data32[0] = m_deleteWindow;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(m_connection, false, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(m_connection);
}

void XClient::setWmState(quint32 window, quint32 state) {
    const quint32 value[2] = {state, XCB_WINDOW_NONE};
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_wmState, m_wmState, 32, 2,
                        value);
}

void XClient::iconify(quint32 window) {
    setWmState(window, kIconicState);
    xcb_unmap_window(m_connection, window);
    xcb_flush(m_connection);
}

void XClient::markNormal(quint32 window) {
    setWmState(window, kNormalState);
    xcb_flush(m_connection);
}

quint32 XClient::findWindow(const QString& title, bool viewableOnly) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    auto tree = reply(
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, screen->root), nullptr));
    if (!tree)
        return 0;
    const QByteArray wanted = title.toUtf8();
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        auto name =
            reply(xcb_get_property_reply(m_connection,
                                         xcb_get_property(m_connection, false, children[i],
                                                          XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 1024),
                                         nullptr));
        if (!name)
            continue;
        const QByteArray value(static_cast<const char*>(xcb_get_property_value(name.get())),
                               xcb_get_property_value_length(name.get()));
        if (value == wanted && (!viewableOnly || isViewable(children[i])))
            return children[i];
    }
    return 0;
}

bool XClient::isViewable(quint32 window) {
    auto attributes = reply(xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

quint32 XClient::focusedWindow() {
    auto focus =
        reply(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    return focus ? focus->focus : 0;
}

} // namespace tolvane::test
