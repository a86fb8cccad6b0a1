#include "native_parent.h"

#include <windows.h>

#include <commctrl.h>

namespace tolvane::engine {
namespace {

// Follows the parent's WM_SIZE through a window subclass; the host sizes the parent, the view
// fills it.
class Win32ParentWatcher final : public NativeParentWatcher {
public:
    Win32ParentWatcher(HWND window, std::function<void(QSize)> onResize)
        : m_window(window)
        , m_onResize(std::move(onResize)) {
        ::SetWindowSubclass(m_window, &Win32ParentWatcher::proc, kSubclassId,
                            reinterpret_cast<DWORD_PTR>(this));
    }

    ~Win32ParentWatcher() override {
        ::RemoveWindowSubclass(m_window, &Win32ParentWatcher::proc, kSubclassId);
    }

    QSize size() const override {
        RECT client{};
        if (!::GetClientRect(m_window, &client))
            return {};
        return QSize(client.right - client.left, client.bottom - client.top);
    }

private:
    static constexpr UINT_PTR kSubclassId = 0x746f6c76;

    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                 DWORD_PTR self) {
        if (message == WM_SIZE)
            reinterpret_cast<Win32ParentWatcher*>(self)->m_onResize(
                QSize(LOWORD(lparam), HIWORD(lparam)));
        return ::DefSubclassProc(window, message, wparam, lparam);
    }

    HWND m_window;
    std::function<void(QSize)> m_onResize;
};

} // namespace

std::unique_ptr<NativeParentWatcher>
NativeParentWatcher::create(WId window, std::function<void(QSize)> onResize) {
    return std::make_unique<Win32ParentWatcher>(reinterpret_cast<HWND>(window),
                                                std::move(onResize));
}

} // namespace tolvane::engine
