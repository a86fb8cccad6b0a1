#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace tolvane {

// Each of the two attempts of a probe may take this long to connect.
inline constexpr std::chrono::milliseconds kProbeConnectTimeout{1500};

// Descriptors kept free for the rest of the program while probes run (its HTTPS connections,
// files, helper processes).
inline constexpr int kProbeDescriptorReserve = 64;

// Probe sockets open at once, whatever the descriptor limit allows: with more, the event loop's
// turns over all of them cost more than the waves they save, and its lag enters the measured
// times (4,000 at once took 10 s and read 2.3 s on loopback).
inline constexpr int kMaxProbeSockets = 1000;

// Time to establish a bare TCP connection to host:port in whole milliseconds, the better of two
// attempts one after the other; none when neither connected. Nothing is sent: the connection is
// closed as soon as it stands.
//
// All probes of the process share one socket budget: an attempt waits, in the order the attempts
// asked, until a socket may be opened without exhausting the descriptor limit, so a list of any
// size is measured in full. The time limit counts from the connection request, not the wait.
QCoro::Task<std::optional<int>>
measureTcpLatency(QString host, quint16 port,
                  std::chrono::milliseconds connectTimeout = kProbeConnectTimeout);

// How many probe sockets may be open at once if probing started now: the descriptor limit less
// those open and the reserve, at least one, at most kMaxProbeSockets.
int probeSocketBudget();

} // namespace tolvane
