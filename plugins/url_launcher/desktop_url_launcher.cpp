#include "desktop_url_launcher.h"

#include <QDesktopServices>

using namespace Qt::StringLiterals;

namespace tolvane::plugins {

DesktopUrlLauncher::DesktopUrlLauncher(QObject* parent)
    : DesktopUrlLauncher(Opener(), parent) {}

DesktopUrlLauncher::DesktopUrlLauncher(Opener opener, QObject* parent)
    : platform::UrlLauncher(parent)
    , m_opener(opener ? std::move(opener)
                      : Opener([](const QUrl& url) { return QDesktopServices::openUrl(url); })) {}

bool DesktopUrlLauncher::isWebAddress(const QUrl& url) {
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    // QUrl keeps schemes in lower case.
    const QString scheme = url.scheme();
    return scheme == u"https"_s || scheme == u"http"_s;
}

bool DesktopUrlLauncher::open(const QUrl& url) {
    if (!isWebAddress(url))
        return false;
    return m_opener(url);
}

} // namespace tolvane::plugins
