#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <memory>

namespace tolvane::wg {

// Kernel link notifications (rtnetlink) for one interface name: wakes the process only when
// links change, never on a timer.
class LinkMonitor : public QObject {
    Q_OBJECT
public:
    explicit LinkMonitor(QString interfaceName, QObject* parent = nullptr);
    ~LinkMonitor() override;

    bool isActive() const { return m_fd >= 0; }

Q_SIGNALS:
    // The interface appeared, changed or disappeared.
    void linkChanged();

private:
    void readMessages();

    QString m_interfaceName;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace tolvane::wg
