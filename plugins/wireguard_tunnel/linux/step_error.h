#pragma once

#include <QString>

namespace tolvane::wg {

// A failure inside bring-up, already worded for the user; never carries a secret.
struct StepError {
    QString code;
    QString message;
};

} // namespace tolvane::wg
