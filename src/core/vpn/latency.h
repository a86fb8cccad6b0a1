#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace tolvane {

// Each of the two attempts of a probe may take this long to connect.
inline constexpr std::chrono::milliseconds kProbeConnectTimeout{1500};

// Time to establish a bare TCP connection to host:port in whole milliseconds, the better of two
// attempts one after the other; none when neither connected. Nothing is sent: the connection is
// closed as soon as it stands.
QCoro::Task<std::optional<int>>
measureTcpLatency(QString host, quint16 port,
                  std::chrono::milliseconds connectTimeout = kProbeConnectTimeout);

} // namespace tolvane
