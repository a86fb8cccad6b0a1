#pragma once

#include "url_opener_core.h"

#include <optional>

namespace tolvane::windows {

// Opens https addresses through ShellExecuteW, which starts the browser the user chose for
// https. The shell and the browser it starts take the address on a command line, and not every
// handler escapes what it passes on (Wine's does not escape non-ASCII), so what goes to the
// shell is fully percent-encoded printable ASCII: no space, quote or non-ASCII character that a
// command line could split or reinterpret.
class Win32UrlOpener final : public UrlOpenerCore {
public:
    bool open(const std::wstring& url) override;

    // The address as it goes to the shell: "https://" (in any case) and a host, every character
    // outside the URL's own ASCII set percent-encoded from UTF-8, a '%' that starts no escape
    // encoded too. Nothing when it is not such an address, or not valid UTF-16.
    static std::optional<std::wstring> shellAddress(const std::wstring& url);
};

} // namespace tolvane::windows
