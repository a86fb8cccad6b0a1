#pragma once

// Reading what a test's subject wrote to disk, and laying out files for it.

#include <QJsonObject>
#include <QString>

#include <sys/types.h>

namespace tolvane::test {

// The permission bits of `path`; 0 when it does not exist.
mode_t modeOf(const QString& path);

// The JSON object in `path`; empty when the file is missing or holds no object.
QJsonObject fileObject(const QString& path);

// Copies the files and folders under `from` into `to` (made when missing), keeping the files'
// permissions; false when anything could not be copied.
bool copyTree(const QString& from, const QString& to);

} // namespace tolvane::test
