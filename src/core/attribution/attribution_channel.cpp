#include "core/attribution/attribution_channel.h"

#include "core/attribution/method_channel.h"

#include "tolvane/platform/log.h"

#include <QVariantMap>

namespace tolvane {

using namespace Qt::StringLiterals;

namespace {

std::optional<QString> nonEmptyText(const QVariant& value) {
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

} // namespace

QCoro::Task<std::optional<QString>> AttributionChannel::hardwareId() {
    QVariant answer;
    try {
        const MethodChannel channel(QString::fromLatin1(channelName));
        answer = co_await channel.invokeMethod(u"deviceSignals"_s);
    } catch (const MissingPluginException&) {
        co_return std::nullopt; // no handler on this platform: the signal is absent
    } catch (...) {
        // A failing handler: absent as well.
        qCWarning(lcTelemetry()).noquote() << "device signals unavailable:" << describeException();
        co_return std::nullopt;
    }
    co_return nonEmptyText(answer.toMap().value(u"hardwareId"_s));
}

QCoro::Task<std::optional<QString>> AttributionChannel::deviceCheckToken() {
    QVariant answer;
    try {
        const MethodChannel channel(QString::fromLatin1(channelName));
        answer = co_await channel.invokeMethod(u"deviceCheckToken"_s);
    } catch (const MissingPluginException&) {
        co_return std::nullopt; // no handler on this platform: no token
    } catch (...) {
        qCWarning(lcTelemetry()).noquote()
            << "device check token unavailable:" << describeException();
        co_return std::nullopt;
    }
    co_return nonEmptyText(answer);
}

QCoro::Task<std::optional<QString>>
AttributionChannel::playIntegrityToken(QString clientPublicKey) {
    Q_UNUSED(clientPublicKey)
    co_return std::nullopt;
}

} // namespace tolvane
