#include "core/attribution/attribution_service.h"

#include "core/attribution/click_id.h"
#include "core/storage/preferences.h"
#include "tolvane/platform/log.h"
#include "tolvane/platform/platform_error.h"

#include <QJsonObject>

namespace tolvane {

using namespace Qt::StringLiterals;

AttributionService::AttributionService(std::shared_ptr<ApiClient> api)
    : m_api(std::move(api)) {}

QCoro::Task<void> AttributionService::claimFromLink(QString clickId) {
    const std::optional<QString> id = claimableClickId(clickId);
    if (!id)
        co_return;

    QJsonObject body;
    body.insert(u"click_id"_s, *id);
    body.insert(u"method"_s, u"universal_link"_s);
    try {
        co_await m_api->postJson(u"/v1/attribution/claim"_s, std::move(body));
    } catch (const ApiException& e) {
        // Refused or unreachable: the flag stays unset, and a later link may claim again.
        qCInfo(lcTelemetry()).noquote() << "attribution claim not accepted:" << e.toString();
        co_return;
    }

    const auto preferences = openPreferences();
    preferences->setValue(QString::fromLatin1(doneFlag), true);
    preferences->sync();
    if (preferences->status() != QSettings::NoError)
        throw platform::PlatformError(u"preferences_error"_s,
                                      u"the attribution flag could not be saved"_s);
}

} // namespace tolvane
