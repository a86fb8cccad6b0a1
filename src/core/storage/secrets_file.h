#pragma once

// The fallback file's content, apart from the file itself: what a read makes of the bytes and
// what a write puts there. Pure functions, so they can be checked without a file system.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tolvane::secrets_file {

// The members of the file: bytes that are not a JSON object read as an empty one.
QJsonObject parse(const QByteArray& content);

// The text stored under `key`: none when the member is absent or null; throws TypeError when it
// holds anything but text.
std::optional<QString> value(const QJsonObject& members, const QString& key);

// `members` with `key` set to `value`, or removed when there is no value.
QJsonObject with(QJsonObject members, const QString& key, const std::optional<QString>& value);

// The bytes that replace the whole file.
QByteArray encode(const QJsonObject& members);

} // namespace tolvane::secrets_file
