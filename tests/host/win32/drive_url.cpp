// The URL launcher plug-in's driver (test only).
//
//   open URL     logs "url_launcher open 1|0"

#include "plugin_driver.h"
#include "stand_in_log.h"
#include "url_opener_core.h"

namespace tolvane::windows {

void publishUrlOpener(std::unique_ptr<UrlOpenerCore> core) {
    auto* opener = core.release(); // for the process's life
    test::startDriver(L"url_launcher",
                      [opener](const std::wstring& command, const std::wstring& argument) {
                          if (command != L"open")
                              return false;
                          StandInLog("url_launcher open %d", opener->open(argument) ? 1 : 0);
                          return true;
                      });
    StandInLog("published url_launcher");
}

} // namespace tolvane::windows
