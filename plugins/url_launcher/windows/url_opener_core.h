#pragma once

// Handing a web page to the default browser, as the Windows plug-in's Qt side sees it: plain C++,
// wide strings, no system headers, so the adapter over it builds and is tested anywhere.

#include <memory>
#include <string>

namespace tolvane::windows {

class UrlOpenerCore {
public:
    virtual ~UrlOpenerCore() = default;
    // Hands an https address to the default browser; false when it is not one, or the system
    // would not start the browser.
    virtual bool open(const std::wstring& url) = 0;
};

// Hands a made core to the application's side: the adapter joins the plug-in registry. The
// Windows build links the Qt definition; the Wine tests link a driver of their own.
void publishUrlOpener(std::unique_ptr<UrlOpenerCore> core);

} // namespace tolvane::windows
