#pragma once

#include <QSize>
#include <QWindow>

#include <functional>
#include <memory>

namespace tolvane::engine {

// Follows the size of a window another program or library owns; Qt does not track a foreign
// window's geometry. One implementation per windowing system.
class NativeParentWatcher {
public:
    virtual ~NativeParentWatcher() = default;
    // The client area in physical pixels; invalid (QSize()) when the window cannot be read.
    virtual QSize size() const = 0;

    // Calls onResize with the new client size (physical pixels) whenever the window changes size.
    // Null when this windowing system is not supported.
    static std::unique_ptr<NativeParentWatcher> create(WId window,
                                                       std::function<void(QSize)> onResize);
};

} // namespace tolvane::engine
