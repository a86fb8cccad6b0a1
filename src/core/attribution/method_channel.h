#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>

#include <exception>
#include <functional>
#include <map>
#include <string>

namespace tolvane {

// A call on a platform channel that nothing on this platform handles.
class MissingPluginException : public std::exception {
public:
    MissingPluginException(const QString& channel, const QString& method);
    const QString& channel() const noexcept { return m_channel; }
    const QString& method() const noexcept { return m_method; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_channel;
    QString m_method;
    std::string m_what;
};

// Named platform method channels, in process: a host or plug-in registers one handler per channel
// name; calls on a channel without a handler fail with MissingPluginException.
class MethodChannelRegistry {
public:
    using Handler = std::function<QCoro::Task<QVariant>(QString method, QVariant arguments)>;

    static MethodChannelRegistry& global();

    // Replaces the channel's handler; an empty handler removes it.
    void setHandler(const QString& channel, Handler handler);
    const Handler* handler(const QString& channel) const;

private:
    std::map<QString, Handler> m_handlers;
};

class MethodChannel {
public:
    explicit MethodChannel(QString name,
                           MethodChannelRegistry& registry = MethodChannelRegistry::global());

    const QString& name() const { return m_name; }
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {}) const;

private:
    QString m_name;
    MethodChannelRegistry* m_registry;
};

} // namespace tolvane
