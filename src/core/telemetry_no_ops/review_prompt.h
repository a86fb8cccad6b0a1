#pragma once

#include "state/container.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace tolvane {

// The store's review sheet. Not available on the desktop, so no prompt is ever shown.
class ReviewPrompt {
public:
    bool available() const { return m_available; }

    // When the tunnel became connected while the home screen is current. `stillCurrent` tells
    // whether the home screen is still shown; the result says whether a prompt was shown.
    QCoro::Task<bool> onSuccessfulConnect(std::function<bool()> stillCurrent);
    // When the tunnel stops being connected.
    void onDisconnected();
    // When the tunnel enters the error phase.
    void noteAnnoyance();

private:
    const bool m_available = false;
};

inline const state::ValueProvider<ReviewPrompt> reviewPromptProvider{
    "reviewPromptProvider", [](state::Ref&) { return std::make_shared<ReviewPrompt>(); }};

} // namespace tolvane
