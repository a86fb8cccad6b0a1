#include "embedded_view.h"

#include "native_parent.h"

#include "tolvane/platform/log.h"

#include <QQuickWindow>

#include <cmath>
#include <utility>

namespace tolvane::engine {

EmbeddedView::EmbeddedView(QQuickWindow* view, QObject* parent)
    : QObject(parent)
    , m_view(view) {
    // Swaps are reported from the render thread; the callback runs here, on the GUI thread.
    connect(view, &QQuickWindow::frameSwapped, this, &EmbeddedView::onFrameSwapped,
            Qt::QueuedConnection);
}

EmbeddedView::~EmbeddedView() {
    // The view must not outlive the foreign parent as its child.
    if (m_view && m_parent && m_view->parent() == m_parent.get())
        m_view->setParent(nullptr);
}

bool EmbeddedView::embedInto(WId nativeParent) {
    if (!m_view)
        return false;
    std::unique_ptr<QWindow> parent(QWindow::fromWinId(nativeParent));
    if (!parent) {
        qCWarning(lcHost()) << "the host's window cannot be wrapped";
        return false;
    }
    auto watcher = NativeParentWatcher::create(
        nativeParent, [this](QSize physicalSize) { fillParent(physicalSize); });
    QSize size = parent->geometry().size();
    if (watcher) {
        size = watcher->size();
        if (!size.isValid()) {
            qCWarning(lcHost()) << "the host's handle is not a window";
            return false;
        }
    } else {
        qCWarning(lcHost()) << "the view will not follow its parent's size on this platform";
    }

    m_watcher = std::move(watcher);
    m_view->setParent(parent.get());
    m_parent = std::move(parent);
    fillParent(size);
    m_view->show();
    return true;
}

WId EmbeddedView::viewWindow() const {
    return m_view ? m_view->winId() : WId{};
}

void EmbeddedView::setNextFrameCallback(std::function<void()> callback) {
    m_nextFrame = std::move(callback);
}

void EmbeddedView::forceRedraw() {
    if (m_view)
        m_view->update();
}

int EmbeddedView::addTopLevelMessageHandler(MessageHandler handler) {
    const int id = m_nextHandlerId++;
    m_handlers.emplace_back(id, std::move(handler));
    return id;
}

void EmbeddedView::removeTopLevelMessageHandler(int id) {
    std::erase_if(m_handlers, [id](const auto& entry) { return entry.first == id; });
}

std::optional<qintptr> EmbeddedView::handleTopLevelMessage(void* message) const {
    for (const auto& [id, handler] : m_handlers) {
        if (auto result = handler(message))
            return result;
    }
    return std::nullopt;
}

void EmbeddedView::onFrameSwapped() {
    // Cleared before the call: the callback may set the next one.
    if (auto callback = std::exchange(m_nextFrame, nullptr))
        callback();
}

void EmbeddedView::fillParent(QSize physicalSize) {
    if (!m_view || physicalSize.isEmpty())
        return;
    const qreal ratio = m_view->devicePixelRatio();
    m_view->setGeometry(0, 0, static_cast<int>(std::lround(physicalSize.width() / ratio)),
                        static_cast<int>(std::lround(physicalSize.height() / ratio)));
}

} // namespace tolvane::engine
