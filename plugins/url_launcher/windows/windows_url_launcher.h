#pragma once

#include "url_opener_core.h"

#include "tolvane/platform/url_launcher.h"

#include <memory>

namespace tolvane::plugins {

// The URL launcher on Windows over its Win32 core: absolute https addresses with a host only
// (anything else could make the shell start a local handler), handed over fully encoded, with
// an international host in its ASCII form.
class WindowsUrlLauncher : public platform::UrlLauncher {
    Q_OBJECT
public:
    explicit WindowsUrlLauncher(std::unique_ptr<windows::UrlOpenerCore> core,
                                QObject* parent = nullptr);

    // Whether `url` is an address this launcher hands over.
    static bool isWebAddress(const QUrl& url);

    bool open(const QUrl& url) override;

private:
    std::unique_ptr<windows::UrlOpenerCore> m_core;
};

} // namespace tolvane::plugins
