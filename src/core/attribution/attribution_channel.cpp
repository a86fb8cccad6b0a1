#include "core/attribution/attribution_channel.h"

#include "core/attribution/method_channel.h"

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
    } catch (...) {
        // No handler on this platform (or a failing one): the signal is absent.
        co_return std::nullopt;
    }
    co_return nonEmptyText(answer.toMap().value(u"hardwareId"_s));
}

QCoro::Task<std::optional<QString>> AttributionChannel::deviceCheckToken() {
    QVariant answer;
    try {
        const MethodChannel channel(QString::fromLatin1(channelName));
        answer = co_await channel.invokeMethod(u"deviceCheckToken"_s);
    } catch (...) {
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
