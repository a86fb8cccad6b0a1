// The window plug-in's driver (test only): logs the close requests and resumes; the test
// decides what follows, as the application would.
//
//   prevent-close 0|1, show, focus, hide, destroy    log "window COMMAND 1|0" (done or not)

#include "plugin_driver.h"
#include "stand_in_log.h"
#include "window_core.h"

namespace tolvane::windows {
namespace {

class WindowDriver final : public WindowEvents {
public:
    explicit WindowDriver(std::unique_ptr<WindowCore> core)
        : m_core(std::move(core)) {
        m_core->setEvents(this);
    }

    bool command(const std::wstring& command, const std::wstring& argument) {
        bool done = true;
        if (command == L"prevent-close")
            m_core->setPreventClose(argument == L"1");
        else if (command == L"show")
            done = m_core->show();
        else if (command == L"focus")
            done = m_core->focus();
        else if (command == L"hide")
            done = m_core->hide();
        else if (command == L"destroy")
            done = m_core->destroy();
        else
            return false;
        StandInLog("window %s %d", test::utf8(command).c_str(), done ? 1 : 0);
        return true;
    }

    void windowCloseRequested() override {
        StandInLog("window close-requested prevent-close=%d", m_core->preventClose() ? 1 : 0);
    }
    void windowResumed() override { StandInLog("window resumed"); }

private:
    std::unique_ptr<WindowCore> m_core;
};

} // namespace

void publishWindow(std::unique_ptr<WindowCore> core) {
    auto* driver = new WindowDriver(std::move(core)); // for the process's life
    test::startDriver(L"window_manager",
                      [driver](const std::wstring& command, const std::wstring& argument) {
                          return driver->command(command, argument);
                      });
    StandInLog("published window_manager");
}

} // namespace tolvane::windows
