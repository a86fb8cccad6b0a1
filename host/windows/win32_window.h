#pragma once

#include <windows.h>

#include <string>

// A generic top-level window that is DPI aware, follows the system's light or dark app mode in its
// title bar, and hosts one child window filling its client area.
class Win32Window {
public:
    struct Point {
        int x;
        int y;
    };
    struct Size {
        int width;
        int height;
    };

    Win32Window();
    virtual ~Win32Window();

    // Creates the window hidden, with origin and size in logical pixels scaled by the DPI of the
    // monitor nearest to the origin. Returns false when the window or OnCreate fails.
    bool Create(const std::wstring& title, const Point& origin, const Size& size);
    // Shows the window normally.
    bool Show();
    // Releases the window and runs OnDestroy.
    void Destroy();

    // Makes content a child of this window, filling the client area, with the keyboard focus.
    void SetChildContent(HWND content);
    HWND GetHandle() const { return window_handle_; }
    // When set, destroying the window ends the message loop.
    void SetQuitOnClose(bool quit_on_close) { quit_on_close_ = quit_on_close; }
    RECT GetClientArea() const;

protected:
    virtual LRESULT MessageHandler(HWND window, UINT message, WPARAM wparam,
                                   LPARAM lparam) noexcept;
    // Called once the window exists; false fails Create.
    virtual bool OnCreate();
    virtual void OnDestroy();

private:
    friend class WindowClassRegistrar;

    static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wparam,
                                    LPARAM lparam) noexcept;
    static Win32Window* GetThisFromHandle(HWND window) noexcept;

    bool quit_on_close_ = false;
    HWND window_handle_ = nullptr;
    HWND child_content_ = nullptr;
};

// Sets the window's dark title bar from the current user's app mode; leaves it alone when the
// setting cannot be read.
void UpdateTitleBarTheme(HWND window);
