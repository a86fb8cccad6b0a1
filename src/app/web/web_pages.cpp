#include "app/web/web_pages.h"

#include "core/api/config.h"
#include "tolvane/platform/registry.h"
#include "tolvane/platform/url_launcher.h"

namespace tolvane {

QUrl webPageUrl(const QString& path) {
    QUrl url = webOrigin();
    // The origin carries no trailing slash; a site under a sub-path keeps it in front.
    url.setPath(url.path() + path);
    return url;
}

void openWebPage(const QString& path) {
    auto* launcher = platform::PluginRegistry::global().get<platform::UrlLauncher>(
        QString::fromLatin1(platform::facility::urlLauncher));
    if (!launcher)
        return;
    // Whether it opened is not examined: a link that cannot be opened does nothing.
    launcher->open(webPageUrl(path));
}

} // namespace tolvane
