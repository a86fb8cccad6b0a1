#pragma once

// Reading what a test's subject wrote to disk.

#include <QJsonObject>
#include <QString>

#include <sys/types.h>

namespace tolvane::test {

// The permission bits of `path`; 0 when it does not exist.
mode_t modeOf(const QString& path);

// The JSON object in `path`; empty when the file is missing or holds no object.
QJsonObject fileObject(const QString& path);

} // namespace tolvane::test
