#pragma once

#include "state/container.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

namespace tolvane::cli {

// Exit statuses of the command-line front end.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// How long a command waits for the account start-up to settle.
inline constexpr std::chrono::milliseconds kAccountSettleWait = std::chrono::seconds(30);

// Where the commands write; tests of the commands never need a terminal.
struct Output {
    std::function<void(const QString&)> out;
    std::function<void(const QString&)> err;
    // One line of standard input, none at its end.
    std::function<std::optional<QString>()> readLine;
};

// The commands share the window's state graph: the same providers and controllers, one
// container for the life of the process.
class Commands {
public:
    Commands(state::Container& container, Output output);

    // Runs one parsed command (name and its arguments) to the end; the exit status.
    QCoro::Task<int> run(QString command, QStringList arguments);

    QCoro::Task<int> status();
    QCoro::Task<int> locations();
    QCoro::Task<int> connect(std::optional<QString> locationId);
    QCoro::Task<int> disconnect();
    QCoro::Task<int> guest();
    QCoro::Task<int> login(QString email);
    QCoro::Task<int> logout();
    QCoro::Task<int> devices();

private:
    QCoro::Task<bool> accountSettled();
    QCoro::Task<void> reconcile();
    int fail(const QString& message);

    state::Container& m_container;
    Output m_io;
};

// `text` as plain text for a terminal: escape sequences (CSI, OSC, DCS and the like) removed
// whole, other control characters removed, tabs as spaces. Service texts (location names,
// device names from other devices) go through this before they are printed.
QString terminalText(const QString& text);

// The catalogue text for a tunnel error code, as the home screen's error card chooses it.
QString vpnErrorMessage(const std::optional<QString>& code);
// Time connected: "mm:ss" below an hour, "h:mm:ss" from then on.
QString formatElapsed(qint64 seconds);

} // namespace tolvane::cli
