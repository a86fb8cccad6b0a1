#include "core/api/config.h"

#include <QtGlobal>

namespace tolvane {

namespace {

QString fromEnvironment(const char* name, const char* fallback) {
    const QString value = qEnvironmentVariable(name).trimmed();
    return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}

QUrl originUrl(const QString& text) {
    QUrl url(text, QUrl::StrictMode);
    // Paths are appended to the origin, so a trailing slash would double up.
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path);
    return url;
}

} // namespace

QUrl apiBaseUrl() {
    return originUrl(fromEnvironment("TOLVANE_API_BASE_URL", TOLVANE_DEFAULT_API_BASE_URL));
}

QUrl webOrigin() {
    return originUrl(fromEnvironment("TOLVANE_WEB_ORIGIN", TOLVANE_DEFAULT_WEB_ORIGIN));
}

QString extraCaFile() {
    return qEnvironmentVariable("TOLVANE_EXTRA_CA_FILE").trimmed();
}

} // namespace tolvane
