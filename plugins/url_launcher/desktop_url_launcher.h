#pragma once

#include "tolvane/platform/url_launcher.h"

#include <QtCore/qglobal.h>

#include <functional>

#if defined(TOLVANE_URL_LAUNCHER_BUILD)
#define TOLVANE_URL_LAUNCHER_EXPORT Q_DECL_EXPORT
#else
#define TOLVANE_URL_LAUNCHER_EXPORT Q_DECL_IMPORT
#endif

namespace tolvane::plugins {

// Hands web pages to the desktop's default browser. Only absolute http and https addresses are
// passed on: anything else (file:, custom schemes) would make the desktop run a local handler.
class TOLVANE_URL_LAUNCHER_EXPORT DesktopUrlLauncher : public platform::UrlLauncher {
    Q_OBJECT
public:
    // What actually opens an accepted address; QDesktopServices::openUrl when empty.
    using Opener = std::function<bool(const QUrl&)>;

    explicit DesktopUrlLauncher(QObject* parent = nullptr);
    explicit DesktopUrlLauncher(Opener opener, QObject* parent = nullptr);

    // Whether `url` is a web address this launcher hands over.
    static bool isWebAddress(const QUrl& url);

    bool open(const QUrl& url) override;

private:
    Opener m_opener;
};

} // namespace tolvane::plugins
