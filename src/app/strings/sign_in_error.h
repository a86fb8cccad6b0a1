#pragma once

#include "core/api/api_exception.h"

#include <QString>

namespace tolvane {

// The catalogue text shown for a failed sign-in.
QString signInErrorMessage(const ApiException& exception);

} // namespace tolvane
