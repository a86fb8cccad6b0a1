#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

namespace tolvane {

// How often the connected time is redrawn.
inline constexpr std::chrono::milliseconds kElapsedTick{1000};

// "M:SS"-style connected time: minutes and seconds below one hour ("07:05"), hours, minutes and
// seconds from then on ("1:00:00"); hours are not padded. A negative count (a clock set back)
// reads as 0.
QString formatElapsed(qint64 seconds);
// The time from `since` to `now`; "00:00" without `since`.
QString elapsedText(const std::optional<QDateTime>& since, const QDateTime& now);

// The connected time: ticks once per `interval` from its creation to its destruction, so its
// owner keeps one only while the tunnel is connected. With a start time each tick comes just after
// a whole interval since that start, when the count shown changes, so that no count is skipped.
class ElapsedClock : public QObject {
    Q_OBJECT

public:
    explicit ElapsedClock(QObject* parent = nullptr);
    ElapsedClock(std::chrono::milliseconds interval, QObject* parent);

    QDateTime since() const { return m_since; }
    // An invalid date-time means no start time.
    void setSince(const QDateTime& since);
    QString text() const;

Q_SIGNALS:
    // Each tick, and a new start time.
    void textChanged();

private:
    void scheduleTick();

    std::chrono::milliseconds m_interval;
    QDateTime m_since;
    QTimer m_timer;
};

} // namespace tolvane
