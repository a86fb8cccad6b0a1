#pragma once

#include <QString>

#include <optional>

namespace tolvane {

// Whether `text` is a click identifier: a UUID in lower-case 8-4-4-4-12 hexadecimal form,
// nothing before or after it.
bool isClickId(const QString& text);

// What a claim sends for the identifier a link carried: the identifier lower-cased, when that is
// a click identifier; none otherwise.
std::optional<QString> claimableClickId(const QString& fromLink);

} // namespace tolvane
