#pragma once

#include <QString>
#include <QUrl>

namespace tolvane {

// The product web site's page at `path` ("/terms", "/privacy") under the configured origin.
QUrl webPageUrl(const QString& path);

// Opens that page through the URL launcher facility. A page that cannot be opened (no launcher,
// or the launcher refused) fails silently.
void openWebPage(const QString& path);

} // namespace tolvane
