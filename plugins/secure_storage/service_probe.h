#pragma once

#include <QCoro/QCoroTask>

#include <chrono>

namespace tolvane::plugins {

// One cheap call to the keychain's service, answered or not within `timeout`. Any answer counts,
// an error included: only silence means the service is hung. A keychain that cannot be reached
// at all fails its own calls at once, so that also counts as answering.
QCoro::Task<bool> keychainServiceAnswers(std::chrono::milliseconds timeout);

} // namespace tolvane::plugins
