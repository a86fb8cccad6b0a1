#include "core/models/models.h"

#include "core/models/json_fields.h"

using namespace Qt::StringLiterals;

namespace tolvane {

namespace {

const QJsonArray defaultDns{u"1.1.1.1"_s, u"1.0.0.1"_s};
const QJsonArray defaultAllowedIps{u"0.0.0.0/0"_s, u"::/0"_s};

} // namespace

// --- VpnLocation ---

VpnLocation::VpnLocation(QString id, QString countryCode, QString countryName, QString city,
                         qint64 serversOnline, bool atCapacity, std::optional<QString> pingIp,
                         qint64 pingPort)
    : m_id(std::move(id))
    , m_countryCode(std::move(countryCode))
    , m_countryName(std::move(countryName))
    , m_city(std::move(city))
    , m_serversOnline(serversOnline)
    , m_atCapacity(atCapacity)
    , m_pingIp(std::move(pingIp))
    , m_pingPort(pingPort) {}

VpnLocation VpnLocation::fromJson(const QJsonObject& json) {
    const json::FieldReader r(json, "VpnLocation");
    return VpnLocation(r.requiredText(u"id"_s), r.text(u"countryCode"_s, u"US"_s),
                       r.text(u"countryName"_s, {}), r.text(u"city"_s, {}),
                       r.integer(u"serversOnline"_s, 0), r.boolean(u"atCapacity"_s, false),
                       r.optionalText(u"pingIp"_s), r.integer(u"pingPort"_s, defaultPingPort));
}

QString VpnLocation::label() const {
    return m_city + u", "_s + m_countryName;
}

QString VpnLocation::flagEmoji() const {
    const QString code = m_countryCode.toUpper();
    if (code.size() != 2)
        return u"\U0001F310"_s;
    // Every code unit is shifted, letters or not: A..Z land on the regional indicators.
    char32_t points[2];
    for (int i = 0; i < 2; ++i)
        points[i] = char32_t(code.at(i).unicode()) - 0x41 + 0x1F1E6;
    return QString::fromUcs4(points, 2);
}

const QStringList& VpnLocation::jsonKeyOrder() {
    static const QStringList order{u"id"_s,     u"countryCode"_s,   u"countryName"_s,
                                   u"city"_s,   u"serversOnline"_s, u"atCapacity"_s,
                                   u"pingIp"_s, u"pingPort"_s};
    return order;
}

QJsonObject VpnLocation::toJson() const {
    QJsonObject o{
        {u"id"_s, m_id},
        {u"countryCode"_s, m_countryCode},
        {u"countryName"_s, m_countryName},
        {u"city"_s, m_city},
        {u"serversOnline"_s, m_serversOnline},
        {u"atCapacity"_s, m_atCapacity},
        {u"pingPort"_s, m_pingPort},
    };
    if (m_pingIp)
        o.insert(u"pingIp"_s, *m_pingIp);
    return o;
}

QByteArray VpnLocation::toJsonText() const {
    return json::orderedJsonText(toJson(), jsonKeyOrder());
}

// --- VpnSessionConfig ---

VpnSessionConfig VpnSessionConfig::fromJson(const QJsonObject& json) {
    const json::FieldReader r(json, "VpnSessionConfig");
    VpnSessionConfig c;
    c.m_endpointHost = r.requiredText(u"endpointHost"_s);
    c.m_endpointPort = r.integer(u"endpointPort"_s, 51820);
    c.m_serverPublicKey = r.requiredText(u"serverPublicKey"_s);
    c.m_assignedIp = r.requiredText(u"assignedIp"_s);
    c.m_dns = r.list(u"dns"_s, defaultDns);
    c.m_allowedIps = r.list(u"allowedIps"_s, defaultAllowedIps);
    c.m_persistentKeepalive = r.integer(u"persistentKeepalive"_s, 25);
    c.m_mtu = r.integer(u"mtu"_s, 1380);
    c.m_locationId = r.optionalText(u"locationId"_s);
    c.m_countryCode = r.optionalText(u"countryCode"_s);
    c.m_countryName = r.optionalText(u"countryName"_s);
    c.m_city = r.optionalText(u"city"_s);
    r.checkTextOrAbsent(u"serverId"_s);
    r.checkTextOrAbsent(u"serverName"_s);
    return c;
}

QStringList VpnSessionConfig::dns() const {
    return json::texts(m_dns, "VpnSessionConfig.dns");
}

QStringList VpnSessionConfig::allowedIps() const {
    return json::texts(m_allowedIps, "VpnSessionConfig.allowedIps");
}

std::optional<VpnLocation> VpnSessionConfig::toLocation() const {
    if (!m_locationId || !m_city)
        return std::nullopt;
    return VpnLocation(*m_locationId, m_countryCode.value_or(u"US"_s),
                       m_countryName.value_or(QString()), *m_city, 1, false, std::nullopt,
                       VpnLocation::defaultPingPort);
}

// --- User ---

User::User(QString id, QString email, bool marketingOptIn, bool isGuest)
    : m_id(std::move(id))
    , m_email(std::move(email))
    , m_marketingOptIn(marketingOptIn)
    , m_isGuest(isGuest) {}

User User::fromJson(const QJsonObject& json) {
    const json::FieldReader r(json, "User");
    User u(r.requiredText(u"id"_s), r.text(u"email"_s, {}), r.boolean(u"marketingOptIn"_s, false),
           r.boolean(u"isGuest"_s, false));
    r.checkTextOrAbsent(u"displayName"_s);
    return u;
}

User User::copyWith(bool marketingOptIn) const {
    return User(m_id, m_email, marketingOptIn, m_isGuest);
}

// --- DeviceInfo ---

DeviceInfo::DeviceInfo(QString id, QString platform, std::optional<QString> name,
                       std::optional<QString> appVersion, std::optional<QDateTime> lastSeenAt,
                       bool current)
    : m_id(std::move(id))
    , m_platform(std::move(platform))
    , m_name(std::move(name))
    , m_appVersion(std::move(appVersion))
    , m_lastSeenAt(std::move(lastSeenAt))
    , m_current(current) {}

DeviceInfo DeviceInfo::fromJson(const QJsonObject& json) {
    const json::FieldReader r(json, "DeviceInfo");
    QString id = r.requiredText(u"id"_s);
    QString platform = r.text(u"platform"_s, u"ios"_s);
    std::optional<QString> name = r.optionalText(u"name"_s);
    std::optional<QString> appVersion = r.optionalText(u"appVersion"_s);
    const std::optional<QString> lastSeenText = r.optionalText(u"lastSeenAt"_s);
    const bool current = r.boolean(u"current"_s, false);
    r.checkTextOrAbsent(u"model"_s);
    return DeviceInfo(std::move(id), std::move(platform), std::move(name), std::move(appVersion),
                      lastSeenText ? parseIsoDateTime(*lastSeenText) : std::nullopt, current);
}

std::optional<QDateTime> parseIsoDateTime(const QString& text) {
    QString t = text;
    // ISO 8601 also allows a space between date and time.
    if (t.size() > 10 && t.at(10) == u' ')
        t[10] = u'T';
    const QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid())
        return std::nullopt;
    return dt;
}

} // namespace tolvane
