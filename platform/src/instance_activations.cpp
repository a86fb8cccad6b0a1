#include "tolvane/platform/instance_activations.h"

#include "tolvane/platform/log.h"

#include <utility>

namespace tolvane::platform {

void InstanceActivations::deliver(const QString& route) {
    if (m_listening) {
        Q_EMIT activated(route);
        return;
    }
    if (m_kept.size() == kKeptAtMost) {
        qCWarning(lcHost) << "another start arrived while the application was still starting "
                             "and"
                          << kKeptAtMost << "were waiting: dropped the oldest";
        m_kept.removeFirst();
    }
    m_kept.append(route);
}

void InstanceActivations::listen() {
    if (m_listening)
        return;
    m_listening = true;
    if (!m_kept.isEmpty())
        QMetaObject::invokeMethod(this, &InstanceActivations::flushKept, Qt::QueuedConnection);
}

void InstanceActivations::flushKept() {
    const QStringList kept = std::exchange(m_kept, {});
    for (const QString& route : kept)
        Q_EMIT activated(route);
}

} // namespace tolvane::platform
