#pragma once

#include "core/models/models.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <utility>

namespace tolvane {

// The tunnel's phase as the user sees it.
enum class VpnPhase { Disconnected, Connecting, Connected, Disconnecting, Error };

// What the tunnel controller publishes. Immutable: every change builds a new value.
class VpnState {
public:
    explicit VpnState(VpnPhase phase = VpnPhase::Disconnected,
                      std::optional<VpnLocation> location = std::nullopt,
                      std::optional<VpnSessionConfig> config = std::nullopt,
                      std::optional<QDateTime> since = std::nullopt,
                      std::optional<QString> error = std::nullopt)
        : m_phase(phase)
        , m_location(std::move(location))
        , m_config(std::move(config))
        , m_since(std::move(since))
        , m_error(std::move(error)) {}

    // Disconnected with nothing else: the state at start and after every disconnect or reset.
    static const VpnState& initial() {
        static const VpnState state;
        return state;
    }

    VpnPhase phase() const { return m_phase; }
    // The location being connected to or connected.
    const std::optional<VpnLocation>& location() const { return m_location; }
    // The session the tunnel runs with; only once connected.
    const std::optional<VpnSessionConfig>& config() const { return m_config; }
    // When the tunnel came up (local time).
    const std::optional<QDateTime>& since() const { return m_since; }
    // A machine error code while the phase is `Error`.
    const std::optional<QString>& error() const { return m_error; }

    // Absent arguments carry the current values over; the error is kept unless `clearError`.
    VpnState copyWith(VpnPhase phase, std::optional<VpnLocation> location = std::nullopt,
                      std::optional<VpnSessionConfig> config = std::nullopt,
                      std::optional<QDateTime> since = std::nullopt,
                      bool clearError = false) const {
        return VpnState(phase, location ? std::move(location) : m_location,
                        config ? std::move(config) : m_config, since ? std::move(since) : m_since,
                        clearError ? std::nullopt : m_error);
    }

private:
    VpnPhase m_phase;
    std::optional<VpnLocation> m_location;
    std::optional<VpnSessionConfig> m_config;
    std::optional<QDateTime> m_since;
    std::optional<QString> m_error;
};

} // namespace tolvane
