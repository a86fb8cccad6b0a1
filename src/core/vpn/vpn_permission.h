#pragma once

#include <QCoro/QCoroTask>

namespace tolvane {

// The platform's permission to run a VPN. The desktop needs none beyond the elevation the host
// program already runs with, so the answer is always yes.
class VpnPermission {
public:
    static QCoro::Task<bool> has();
};

} // namespace tolvane
