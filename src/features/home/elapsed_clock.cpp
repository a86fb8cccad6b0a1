#include "features/home/elapsed_clock.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tolvane {

QString formatElapsed(qint64 seconds) {
    seconds = std::max<qint64>(seconds, 0);
    const qint64 hours = seconds / 3600;
    const QString minutesSeconds =
        u"%1:%2"_s.arg(seconds / 60 % 60, 2, 10, QChar(u'0')).arg(seconds % 60, 2, 10, QChar(u'0'));
    return hours > 0 ? QString::number(hours) + u':' + minutesSeconds : minutesSeconds;
}

QString elapsedText(const std::optional<QDateTime>& since, const QDateTime& now) {
    if (!since || !since->isValid())
        return u"00:00"_s;
    return formatElapsed(since->secsTo(now));
}

ElapsedClock::ElapsedClock(QObject* parent)
    : ElapsedClock(kElapsedTick, parent) {}

namespace {

// A tick this long after the count changes reads the new count, never the old one.
constexpr std::chrono::milliseconds kTickMargin{10};

} // namespace

ElapsedClock::ElapsedClock(std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent)
    , m_interval(interval) {
    // A coarse timer may fire early or late by a twentieth: drifting off the count's changes,
    // a tick would show one count twice and skip the next.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        scheduleTick();
        Q_EMIT textChanged();
    });
    scheduleTick();
}

void ElapsedClock::scheduleTick() {
    std::chrono::milliseconds wait = m_interval;
    if (m_since.isValid()) {
        const qint64 running = m_since.msecsTo(QDateTime::currentDateTime());
        if (running >= 0)
            wait = m_interval - std::chrono::milliseconds(running % m_interval.count());
    }
    m_timer.start(wait + kTickMargin);
}

void ElapsedClock::setSince(const QDateTime& since) {
    if (since == m_since)
        return;
    m_since = since;
    scheduleTick();
    Q_EMIT textChanged();
}

QString ElapsedClock::text() const {
    return elapsedText(m_since.isValid() ? std::optional(m_since) : std::nullopt,
                       QDateTime::currentDateTime());
}

} // namespace tolvane
