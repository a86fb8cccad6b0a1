#pragma once

#include "tunnel_protocol.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tolvane::wintunnel {

// The service's status pipe: one instance, made first so that nobody else holds its name, that
// only SYSTEM and the Administrators may open, and no other computer. Each client sends one
// status request and reads one answer.
class StatusPipe {
public:
    // Empty when the name is taken or the pipe cannot be made (error says why).
    static std::unique_ptr<StatusPipe> create(const std::wstring& name, DWORD& error);
    ~StatusPipe();
    StatusPipe(const StatusPipe&) = delete;
    StatusPipe& operator=(const StatusPipe&) = delete;

    // Answers from a thread of its own until stop(), with what status() gives; a request it
    // cannot answer (nothing from status()) ends that client's connection unanswered.
    void serve(std::function<std::optional<StatusAnswer>()> status);
    void stop();

private:
    StatusPipe(HANDLE pipe, HANDLE stopEvent, HANDLE ioEvent);
    void run();
    // Waits for the pending operation; false when stopped, timed out or failed.
    bool finish(OVERLAPPED& overlapped, DWORD timeoutMs, DWORD& bytes);
    void answerClient();

    HANDLE m_pipe;
    HANDLE m_stopEvent;
    HANDLE m_ioEvent;
    std::function<std::optional<StatusAnswer>()> m_status;
    std::thread m_thread;
};

} // namespace tolvane::wintunnel
