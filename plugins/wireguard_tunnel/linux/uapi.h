#pragma once

#include "stage_tracker.h"
#include "wg_config.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace tolvane::wg {

// The daemon's UAPI socket could not be reached or refused a request.
class UapiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QString uapiSocketPath(const QString& interfaceName);

// The protocol's texts (uapi_text.cpp), apart from the socket.

// The "set" request for a configuration whose endpoints are already addresses.
// `fwmark` 0 leaves the mark unset. The caller wipes the result after use.
QByteArray buildSetRequest(const Config& config, std::uint32_t fwmark);

// Parses a "get" answer; throws UapiError when it reports an error or is cut short.
DeviceStatus parseGetAnswer(const QByteArray& answer);
// The errno of a "set" answer (0 on success); throws UapiError when there is none.
int parseSetAnswer(const QByteArray& answer);

// One request on a fresh connection; the answer up to its blank line.
QCoro::Task<QByteArray> uapiExchange(QString socketPath, QByteArray request,
                                     std::chrono::milliseconds timeout);

} // namespace tolvane::wg
