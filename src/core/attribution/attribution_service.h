#pragma once

#include "core/api/api_client.h"
#include "state/container.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace tolvane {

// Install attribution through links: an "/a/<click id>" link claims its click with the service.
class AttributionService {
public:
    // The preference flag set once a claim succeeded (written only, never read before claiming).
    static constexpr const char* doneFlag = "attribution_done_v1";

    explicit AttributionService(std::shared_ptr<ApiClient> api);

    // Claims a click identifier: lower-cased, sent only when it is a hyphenated UUID
    // (claimableClickId). A refusal by the service (ApiException) is swallowed and leaves the flag
    // unset; other failures propagate. Every valid call sends its own request.
    QCoro::Task<void> claimFromLink(QString clickId);

private:
    std::shared_ptr<ApiClient> m_api;
};

inline const state::ValueProvider<AttributionService> attributionServiceProvider{
    "attributionServiceProvider", [](state::Ref& ref) {
        // The process's one API client (and its one connection pool); it is never replaced.
        return std::make_shared<AttributionService>(
            ref.container().element(apiClientProvider).current());
    }};

} // namespace tolvane
