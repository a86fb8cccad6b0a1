#include "windows_url_launcher.h"

#include "tolvane/platform/log.h"

using namespace Qt::StringLiterals;

namespace tolvane::plugins {

WindowsUrlLauncher::WindowsUrlLauncher(std::unique_ptr<windows::UrlOpenerCore> core,
                                       QObject* parent)
    : platform::UrlLauncher(parent)
    , m_core(std::move(core)) {}

bool WindowsUrlLauncher::isWebAddress(const QUrl& url) {
    // QUrl keeps schemes in lower case.
    return url.isValid() && !url.isRelative() && !url.host().isEmpty() &&
           url.scheme() == u"https"_s;
}

bool WindowsUrlLauncher::open(const QUrl& url) {
    if (!isWebAddress(url)) {
        qCWarning(lcWeb) << "not an https address, not handed to the browser";
        return false;
    }
    // Percent-encoded throughout, the host in its ASCII (punycode) form.
    const QString address = QString::fromLatin1(url.toEncoded(QUrl::FullyEncoded));
    if (!m_core->open(address.toStdWString())) {
        qCWarning(lcWeb) << "the system did not start a browser for the page";
        return false;
    }
    return true;
}

} // namespace tolvane::plugins
