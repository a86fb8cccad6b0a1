#pragma once

#include <QDateTime>
#include <QString>

namespace tolvane {

// The locale's abbreviated date (skeleton "yMMMd") followed by its 24-hour time
// (skeleton "Hm"), in local time: "Mar 7, 2026 09:05", "7. März 2026 09:05".
// `localeName` is an ICU/Qt style name such as "en_US" or "es_MX".
QString formatAbbreviatedDateTime(const QDateTime& when, const QString& localeName);

} // namespace tolvane
