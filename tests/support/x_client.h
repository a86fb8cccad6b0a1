#pragma once

// Another program on the test's X display, speaking to the X server itself: it takes the focus,
// finds windows by title, tells whether they are on screen, and iconifies them or asks them to
// close the way a window manager does (Xvfb runs none).

#include <QString>
#include <QtGlobal>

struct xcb_connection_t;

namespace tolvane::test {

class XClient {
public:
    // Connects to `display` (DISPLAY when empty) and maps a small window of its own.
    explicit XClient(const QString& display = {});
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool isValid() const;

    // The focus moves to this client's window. A property change on `window` right after gives
    // that window's program a server time later than this focus change: Qt asks for the focus
    // with the last time it saw, and the server ignores a request older than the last change.
    void takeFocus(quint32 window);
    // What a window manager sends when the user presses the close button.
    void requestClose(quint32 window);
    // A window manager minimises a window by unmapping it in the iconic state, and marks it
    // normal again once the window maps itself.
    void iconify(quint32 window);
    void markNormal(quint32 window);

    // A top-level window with this title (WM_NAME), or 0. Qt names every window of a program
    // that has no title of its own (a menu, say) after the program, so `viewableOnly` helps to
    // tell the one on screen.
    quint32 findWindow(const QString& title, bool viewableOnly = false);
    // Mapped and viewable.
    bool isViewable(quint32 window);
    // The window that has the keyboard focus (0 for none).
    quint32 focusedWindow();

private:
    quint32 atom(const char* name);
    void setWmState(quint32 window, quint32 state);

    xcb_connection_t* m_connection = nullptr;
    quint32 m_window = 0;
    quint32 m_protocols = 0;
    quint32 m_deleteWindow = 0;
    quint32 m_tick = 0;
    quint32 m_wmState = 0;
    quint32 m_ticks = 0;
};

} // namespace tolvane::test
