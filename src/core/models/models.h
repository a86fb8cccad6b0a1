#pragma once

// The client's view of the objects the service returns. Immutable values; each `fromJson`
// fills the wire format's defaults and throws TypeError on a wrong JSON type or a missing
// required key. Records define no equality: locations are matched by `id`.

#include "core/models/type_error.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvane {

class VpnLocation {
public:
    static constexpr qint64 defaultPingPort = 51821;

    explicit VpnLocation(QString id, QString countryCode = QStringLiteral("US"),
                         QString countryName = {}, QString city = {}, qint64 serversOnline = 0,
                         bool atCapacity = false, std::optional<QString> pingIp = std::nullopt,
                         qint64 pingPort = defaultPingPort);

    static VpnLocation fromJson(const QJsonObject& json);

    const QString& id() const { return m_id; }
    const QString& countryCode() const { return m_countryCode; }
    const QString& countryName() const { return m_countryName; }
    const QString& city() const { return m_city; }
    qint64 serversOnline() const { return m_serversOnline; }
    bool atCapacity() const { return m_atCapacity; }
    const std::optional<QString>& pingIp() const { return m_pingIp; }
    qint64 pingPort() const { return m_pingPort; }

    // "City, Country"; empty parts are kept.
    QString label() const;
    // The regional-indicator flag of the country code, or U+1F310 when it is not two code units.
    QString flagEmoji() const;

    // Note: QJsonObject sorts its keys; toJsonText() keeps the record's key order.
    QJsonObject toJson() const;
    QByteArray toJsonText() const;
    // The keys in the order toJsonText() writes them.
    static const QStringList& jsonKeyOrder();

private:
    QString m_id;
    QString m_countryCode;
    QString m_countryName;
    QString m_city;
    qint64 m_serversOnline;
    bool m_atCapacity;
    std::optional<QString> m_pingIp;
    qint64 m_pingPort;
};

class VpnSessionConfig {
public:
    static VpnSessionConfig fromJson(const QJsonObject& json);

    const QString& endpointHost() const { return m_endpointHost; }
    qint64 endpointPort() const { return m_endpointPort; }
    const QString& serverPublicKey() const { return m_serverPublicKey; }
    const QString& assignedIp() const { return m_assignedIp; }
    // The resolvers and routed prefixes as texts. Elements are checked only here, when used:
    // a non-text element throws TypeError.
    QStringList dns() const;
    QStringList allowedIps() const;
    // The lists as the service sent them.
    const QJsonArray& dnsJson() const { return m_dns; }
    const QJsonArray& allowedIpsJson() const { return m_allowedIps; }
    qint64 persistentKeepalive() const { return m_persistentKeepalive; }
    qint64 mtu() const { return m_mtu; }
    const std::optional<QString>& locationId() const { return m_locationId; }
    const std::optional<QString>& countryCode() const { return m_countryCode; }
    const std::optional<QString>& countryName() const { return m_countryName; }
    const std::optional<QString>& city() const { return m_city; }

    // The location this session names, when it names both an id and a city.
    std::optional<VpnLocation> toLocation() const;

private:
    VpnSessionConfig() = default;

    QString m_endpointHost;
    qint64 m_endpointPort = 51820;
    QString m_serverPublicKey;
    QString m_assignedIp;
    QJsonArray m_dns;
    QJsonArray m_allowedIps;
    qint64 m_persistentKeepalive = 25;
    qint64 m_mtu = 1380;
    std::optional<QString> m_locationId;
    std::optional<QString> m_countryCode;
    std::optional<QString> m_countryName;
    std::optional<QString> m_city;
};

class User {
public:
    explicit User(QString id, QString email = {}, bool marketingOptIn = false,
                  bool isGuest = false);

    static User fromJson(const QJsonObject& json);

    const QString& id() const { return m_id; }
    const QString& email() const { return m_email; }
    bool marketingOptIn() const { return m_marketingOptIn; }
    bool isGuest() const { return m_isGuest; }

    User copyWith(bool marketingOptIn) const;

private:
    QString m_id;
    QString m_email;
    bool m_marketingOptIn;
    bool m_isGuest;
};

class DeviceInfo {
public:
    explicit DeviceInfo(QString id, QString platform = QStringLiteral("ios"),
                        std::optional<QString> name = std::nullopt,
                        std::optional<QString> appVersion = std::nullopt,
                        std::optional<QDateTime> lastSeenAt = std::nullopt, bool current = false);

    static DeviceInfo fromJson(const QJsonObject& json);

    const QString& id() const { return m_id; }
    const QString& platform() const { return m_platform; }
    const std::optional<QString>& name() const { return m_name; }
    const std::optional<QString>& appVersion() const { return m_appVersion; }
    const std::optional<QDateTime>& lastSeenAt() const { return m_lastSeenAt; }
    bool current() const { return m_current; }

private:
    QString m_id;
    QString m_platform;
    std::optional<QString> m_name;
    std::optional<QString> m_appVersion;
    std::optional<QDateTime> m_lastSeenAt;
    bool m_current;
};

// Maps a JSON list of objects through a factory (`&VpnLocation::fromJson`); an element that
// is not an object throws TypeError.
template <class Factory>
auto fromJsonList(const QJsonArray& list, Factory factory) {
    using Record = decltype(factory(QJsonObject{}));
    QList<Record> out;
    out.reserve(list.size());
    for (const QJsonValue& element : list) {
        if (!element.isObject())
            throw TypeError("list element: expected an object");
        out.append(factory(element.toObject()));
    }
    return out;
}

// Parses an ISO 8601 date-time; none when the text is not one.
std::optional<QDateTime> parseIsoDateTime(const QString& text);

} // namespace tolvane
