#pragma once

// What the probe's command areas share (test only).

#include <windows.h>

#include <optional>
#include <sstream>
#include <string>

namespace probe {

std::wstring widen(const std::string& text);
std::string narrow(const std::wstring& text);
// The rest of the command line, after the blanks that follow the last word read.
std::string rest(std::istringstream& in);

template <class Condition>
bool waitFor(int milliseconds, Condition condition) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
    while (!condition()) {
        if (GetTickCount64() > deadline)
            return false;
        Sleep(20);
    }
    return true;
}

// The tray as Wine's explorer draws it, and the program's tray menu:
//   tray-icons                 how many icons the tray shows
//   tray-wait-icons N MS       "ok" once it shows N, or "timeout"
//   tray-click left|right      a click on the (only) icon
//   tray-tooltip MS            the icon's hover text, or "none"
//   tray-match FILE...         per file, how far the icon's opaque pixels are from it ("0.0 41.2")
//   tray-forget                the taskbar forgets the program's icon, as a restarted one would
//   taskbar-created            the message a new taskbar broadcasts
//   menu-wait 0|1 MS           "ok" once a menu is (1) or is not (0) open, or "timeout"
//   menu-keys KEY...           presses down, up, return, escape or types a letter in the menu
//   menu-rtl                   "1" when the open menu is laid out right to left
std::optional<std::string> trayAnswer(const std::string& command, std::istringstream& in);

// The Credential Manager and the protected values, as another program sees them:
//   secret-write KEY VALUE, secret-read KEY, secret-remove KEY   through a store of the product's
//   secret-place KEY           "credential", "protected", "both" or "none"
//   credential-write KEY SIZE  one credential of SIZE bytes, refused past the limit
//   protected-copy FROM TO     copies FROM's protected value under TO's name
std::optional<std::string> storageAnswer(const std::string& command, std::istringstream& in);

// The tunnel service from outside the program:
//   service-query NAME         "absent", or "STATE pid=N type=own start=demand deps=A,B
//                              account=NAME display=TEXT path=COMMAND"
//   service-create-foreign NAME   a service of that name running another program
//   service-delete NAME
//   pipe-exists NAME           "yes" or "no": whether the tunnel's status pipe is there
//   pipe-serve NAME, pipe-stop   serves the tunnel's status pipe from this process
//   process-alive PID          "yes" or "no"
//   services-settled MS        "ok" once the service manager has started its automatic services
//   pid                        this process's id
std::optional<std::string> tunnelAnswer(const std::string& command, std::istringstream& in);

} // namespace probe
