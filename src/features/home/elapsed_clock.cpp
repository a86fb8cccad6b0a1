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

ElapsedClock::ElapsedClock(std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent) {
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, &ElapsedClock::textChanged);
    m_timer.start();
}

void ElapsedClock::setSince(const QDateTime& since) {
    if (since == m_since)
        return;
    m_since = since;
    Q_EMIT textChanged();
}

QString ElapsedClock::text() const {
    return elapsedText(m_since.isValid() ? std::optional(m_since) : std::nullopt,
                       QDateTime::currentDateTime());
}

} // namespace tolvane
