#include "core/vpn/vpn_permission.h"

namespace tolvane {

QCoro::Task<bool> VpnPermission::has() {
    co_return true;
}

} // namespace tolvane
