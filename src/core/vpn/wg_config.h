#pragma once

#include "core/models/models.h"

#include <QString>

#include <stdexcept>

namespace tolvane {

// A session value that must not reach the tunnel configuration. The text names the field only,
// never the value (one of them is the private key).
class InvalidSessionConfig : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The WireGuard configuration text of a session: an [Interface] and a [Peer] section, every line
// ended by a line feed; an empty DNS or AllowedIPs list leaves its line out. Each value is checked
// for its form first, so that nothing the service sends can add a line or a setting; throws
// InvalidSessionConfig (or TypeError for a list element that is not text).
QString toWgQuickConfig(const VpnSessionConfig& config, const QString& privateKey);

// The checks behind toWgQuickConfig, one value at a time.
bool isWireGuardKey(const QString& text);
bool isEndpointHost(const QString& text);
bool isIpv4Address(const QString& text);
bool isIpAddress(const QString& text);
bool isIpPrefix(const QString& text);

} // namespace tolvane
