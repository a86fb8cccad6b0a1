#include "core/attribution/method_channel.h"

namespace tolvane {

MissingPluginException::MissingPluginException(const QString& channel, const QString& method)
    : m_channel(channel)
    , m_method(method)
    , m_what(QStringLiteral("No implementation found for method %1 on channel %2")
                 .arg(method, channel)
                 .toStdString()) {}

MethodChannelRegistry& MethodChannelRegistry::global() {
    static MethodChannelRegistry registry;
    return registry;
}

void MethodChannelRegistry::setHandler(const QString& channel, Handler handler) {
    if (handler)
        m_handlers[channel] = std::move(handler);
    else
        m_handlers.erase(channel);
}

const MethodChannelRegistry::Handler* MethodChannelRegistry::handler(const QString& channel) const {
    const auto it = m_handlers.find(channel);
    return it == m_handlers.end() ? nullptr : &it->second;
}

MethodChannel::MethodChannel(QString name, MethodChannelRegistry& registry)
    : m_name(std::move(name))
    , m_registry(&registry) {}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const {
    const MethodChannelRegistry::Handler* handler = m_registry->handler(m_name);
    if (!handler)
        throw MissingPluginException(m_name, method);
    // A copy: the handler may be replaced while the call is in flight.
    const MethodChannelRegistry::Handler call = *handler;
    co_return co_await call(std::move(method), std::move(arguments));
}

} // namespace tolvane
