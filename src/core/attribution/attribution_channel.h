#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tolvane {

// The device signals a session request may carry, asked from the platform channel
// "tolvanevpn/attribution". Nothing answers that channel on the desktop, so each signal is absent.
class AttributionChannel {
public:
    static constexpr const char* channelName = "tolvanevpn/attribution";

    // "hardwareId" of the "deviceSignals" answer.
    static QCoro::Task<std::optional<QString>> hardwareId();
    // The "deviceCheckToken" answer.
    static QCoro::Task<std::optional<QString>> deviceCheckToken();
    // Only a mobile integrity service issues this; none exists here, so nothing is asked.
    static QCoro::Task<std::optional<QString>> playIntegrityToken(QString clientPublicKey);
};

} // namespace tolvane
