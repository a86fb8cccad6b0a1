#include "status_pipe.h"

#include <sddl.h>

namespace tolvane::wintunnel {

namespace {

// Owner and group SYSTEM; full access for SYSTEM and the Administrators alone, nothing inherited.
constexpr wchar_t kPipeSecurity[] = L"O:SYG:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)";
// How long a connected client may take to send its request and to read the answer.
constexpr DWORD kClientTimeoutMs = 2000;
constexpr DWORD kBufferSize = 64;

} // namespace

std::unique_ptr<StatusPipe> StatusPipe::create(const std::wstring& name, DWORD& error) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        error = ::GetLastError();
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE pipe = ::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        kBufferSize, kBufferSize, 0, &attributes);
    error = pipe == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    ::LocalFree(descriptor);
    if (pipe == INVALID_HANDLE_VALUE)
        return nullptr;
    HANDLE stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE ioEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stopEvent || !ioEvent) {
        error = ::GetLastError();
        for (HANDLE handle : {pipe, stopEvent, ioEvent}) {
            if (handle)
                ::CloseHandle(handle);
        }
        return nullptr;
    }
    return std::unique_ptr<StatusPipe>(new StatusPipe(pipe, stopEvent, ioEvent));
}

StatusPipe::StatusPipe(HANDLE pipe, HANDLE stopEvent, HANDLE ioEvent)
    : m_pipe(pipe)
    , m_stopEvent(stopEvent)
    , m_ioEvent(ioEvent) {}

StatusPipe::~StatusPipe() {
    stop();
    ::CloseHandle(m_pipe);
    ::CloseHandle(m_stopEvent);
    ::CloseHandle(m_ioEvent);
}

void StatusPipe::serve(std::function<std::optional<StatusAnswer>()> status) {
    m_status = std::move(status);
    m_thread = std::thread([this] { run(); });
}

void StatusPipe::stop() {
    ::SetEvent(m_stopEvent);
    if (m_thread.joinable())
        m_thread.join();
}

bool StatusPipe::finish(OVERLAPPED& overlapped, DWORD timeoutMs, DWORD& bytes) {
    const HANDLE events[] = {m_ioEvent, m_stopEvent};
    const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, timeoutMs);
    if (woke != WAIT_OBJECT_0) {
        ::CancelIoEx(m_pipe, &overlapped);
        ::GetOverlappedResult(m_pipe, &overlapped, &bytes, TRUE);
        return false;
    }
    return ::GetOverlappedResult(m_pipe, &overlapped, &bytes, FALSE) != FALSE;
}

void StatusPipe::run() {
    while (::WaitForSingleObject(m_stopEvent, 0) != WAIT_OBJECT_0) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = m_ioEvent;
        ::ResetEvent(m_ioEvent);
        DWORD bytes = 0;
        bool connected = ::ConnectNamedPipe(m_pipe, &overlapped) != FALSE;
        if (!connected) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_PIPE_CONNECTED)
                connected = true;
            else if (error == ERROR_IO_PENDING)
                connected = finish(overlapped, INFINITE, bytes);
        }
        if (::WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0)
            break;
        if (connected)
            answerClient();
        ::DisconnectNamedPipe(m_pipe);
    }
}

void StatusPipe::answerClient() {
    std::uint8_t request[kBufferSize];
    OVERLAPPED overlapped{};
    overlapped.hEvent = m_ioEvent;
    ::ResetEvent(m_ioEvent);
    DWORD bytes = 0;
    bool read = ::ReadFile(m_pipe, request, sizeof request, &bytes, &overlapped) != FALSE;
    if (!read && ::GetLastError() == ERROR_IO_PENDING)
        read = finish(overlapped, kClientTimeoutMs, bytes);
    if (!read || !isStatusRequest(std::span<const std::uint8_t>(request, bytes)))
        return;
    const std::optional<StatusAnswer> status = m_status();
    if (!status)
        return;
    const auto answer = encodeStatusAnswer(*status);
    overlapped = {};
    overlapped.hEvent = m_ioEvent;
    ::ResetEvent(m_ioEvent);
    bool written = ::WriteFile(m_pipe, answer.data(), DWORD(answer.size()), &bytes, &overlapped);
    if (!written && ::GetLastError() == ERROR_IO_PENDING)
        written = finish(overlapped, kClientTimeoutMs, bytes);
    if (!written)
        return;
    // Disconnecting drops what the client has not read yet: wait until it closes its end.
    overlapped = {};
    overlapped.hEvent = m_ioEvent;
    ::ResetEvent(m_ioEvent);
    if (!::ReadFile(m_pipe, request, sizeof request, &bytes, &overlapped) &&
        ::GetLastError() == ERROR_IO_PENDING)
        finish(overlapped, kClientTimeoutMs, bytes);
}

} // namespace tolvane::wintunnel
