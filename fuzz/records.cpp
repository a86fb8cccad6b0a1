// The service records' fromJson, fed with whatever JSON the bytes parse to: every object goes
// through all four factories, every list through the list mapping. A record that parses is
// written back to JSON, and that JSON parses again to an equal record.

#include "core/models/models.h"
#include "support/check.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;
using namespace tolvane;

namespace {

template <class T>
QJsonValue orNull(const std::optional<T>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonObject reparsed(const QByteArray& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError && doc.isObject(),
               "a record writes a JSON object");
    return doc.object();
}

// --- VpnLocation: written by its own toJson, as the last location is stored ---

bool equal(const VpnLocation& a, const VpnLocation& b) {
    return a.id() == b.id() && a.countryCode() == b.countryCode() &&
           a.countryName() == b.countryName() && a.city() == b.city() &&
           a.serversOnline() == b.serversOnline() && a.atCapacity() == b.atCapacity() &&
           a.pingIp() == b.pingIp() && a.pingPort() == b.pingPort();
}

void checkLocation(const QJsonObject& json) {
    std::optional<VpnLocation> location;
    try {
        location = VpnLocation::fromJson(json);
    } catch (const TypeError&) {
        return;
    }
    const QString flag = location->flagEmoji();
    FUZZ_CHECK(flag.size() == 2 || flag.size() == 4, "a flag is one or two code points");

    const VpnLocation fromText = VpnLocation::fromJson(reparsed(location->toJsonText()));
    FUZZ_CHECK(equal(*location, fromText), "a location read back from its text is equal");
    const VpnLocation fromObject = VpnLocation::fromJson(location->toJson());
    FUZZ_CHECK(equal(*location, fromObject), "a location read back from its object is equal");
}

// --- VpnSessionConfig ---

bool equal(const VpnSessionConfig& a, const VpnSessionConfig& b) {
    return a.endpointHost() == b.endpointHost() && a.endpointPort() == b.endpointPort() &&
           a.serverPublicKey() == b.serverPublicKey() && a.assignedIp() == b.assignedIp() &&
           a.dnsJson() == b.dnsJson() && a.allowedIpsJson() == b.allowedIpsJson() &&
           a.persistentKeepalive() == b.persistentKeepalive() && a.mtu() == b.mtu() &&
           a.locationId() == b.locationId() && a.countryCode() == b.countryCode() &&
           a.countryName() == b.countryName() && a.city() == b.city();
}

QJsonObject toJson(const VpnSessionConfig& c) {
    return {
        {u"endpointHost"_s, c.endpointHost()},
        {u"endpointPort"_s, c.endpointPort()},
        {u"serverPublicKey"_s, c.serverPublicKey()},
        {u"assignedIp"_s, c.assignedIp()},
        {u"dns"_s, c.dnsJson()},
        {u"allowedIps"_s, c.allowedIpsJson()},
        {u"persistentKeepalive"_s, c.persistentKeepalive()},
        {u"mtu"_s, c.mtu()},
        {u"locationId"_s, orNull(c.locationId())},
        {u"countryCode"_s, orNull(c.countryCode())},
        {u"countryName"_s, orNull(c.countryName())},
        {u"city"_s, orNull(c.city())},
    };
}

void checkSession(const QJsonObject& json) {
    std::optional<VpnSessionConfig> config;
    try {
        config = VpnSessionConfig::fromJson(json);
    } catch (const TypeError&) {
        return;
    }
    // The lists are checked only when used; then either every element is text or it fails.
    for (const auto& [list, read] :
         {std::pair{config->dnsJson(), &VpnSessionConfig::dns},
          std::pair{config->allowedIpsJson(), &VpnSessionConfig::allowedIps}}) {
        try {
            FUZZ_CHECK(((*config).*read)().size() == list.size(), "a used list keeps every entry");
        } catch (const TypeError&) {
        }
    }
    const std::optional<VpnLocation> location = config->toLocation();
    FUZZ_CHECK(location.has_value() == (config->locationId() && config->city()),
               "a session names a location exactly when it has an id and a city");

    const QJsonObject written = toJson(*config);
    const VpnSessionConfig again =
        VpnSessionConfig::fromJson(reparsed(QJsonDocument(written).toJson(QJsonDocument::Compact)));
    FUZZ_CHECK(equal(*config, again), "a session read back from its JSON is equal");
}

// --- User ---

bool equal(const User& a, const User& b) {
    return a.id() == b.id() && a.email() == b.email() && a.marketingOptIn() == b.marketingOptIn() &&
           a.isGuest() == b.isGuest();
}

void checkUser(const QJsonObject& json) {
    std::optional<User> user;
    try {
        user = User::fromJson(json);
    } catch (const TypeError&) {
        return;
    }
    const QJsonObject written{{u"id"_s, user->id()},
                              {u"email"_s, user->email()},
                              {u"marketingOptIn"_s, user->marketingOptIn()},
                              {u"isGuest"_s, user->isGuest()}};
    const User again =
        User::fromJson(reparsed(QJsonDocument(written).toJson(QJsonDocument::Compact)));
    FUZZ_CHECK(equal(*user, again), "a user read back from its JSON is equal");
    const User flipped = user->copyWith(!user->marketingOptIn());
    FUZZ_CHECK(flipped.marketingOptIn() != user->marketingOptIn() &&
                   equal(flipped.copyWith(user->marketingOptIn()), *user),
               "copyWith changes the opt-in only");
}

// --- DeviceInfo ---

bool equal(const DeviceInfo& a, const DeviceInfo& b) {
    return a.id() == b.id() && a.platform() == b.platform() && a.name() == b.name() &&
           a.appVersion() == b.appVersion() && a.lastSeenAt() == b.lastSeenAt() &&
           a.current() == b.current();
}

void checkDevice(const QJsonObject& json) {
    std::optional<DeviceInfo> device;
    try {
        device = DeviceInfo::fromJson(json);
    } catch (const TypeError&) {
        return;
    }
    const std::optional<QDateTime>& seen = device->lastSeenAt();
    FUZZ_CHECK(!seen || seen->isValid(), "a time that was kept is a valid time");
    const QJsonObject written{
        {u"id"_s, device->id()},
        {u"platform"_s, device->platform()},
        {u"name"_s, orNull(device->name())},
        {u"appVersion"_s, orNull(device->appVersion())},
        {u"lastSeenAt"_s,
         seen ? QJsonValue(seen->toString(Qt::ISODateWithMs)) : QJsonValue(QJsonValue::Null)},
        {u"current"_s, device->current()},
    };
    const DeviceInfo again =
        DeviceInfo::fromJson(reparsed(QJsonDocument(written).toJson(QJsonDocument::Compact)));
    FUZZ_CHECK(equal(*device, again), "a device read back from its JSON is equal");
}

void checkObject(const QJsonObject& json) {
    checkLocation(json);
    checkSession(json);
    checkUser(json);
    checkDevice(json);
}

// The location and device lists map their arrays through the factories: one element that is
// not an object, or not a record, fails the whole list.
template <class Factory>
void checkList(const QJsonArray& list, Factory factory) {
    try {
        FUZZ_CHECK(fromJsonList(list, factory).size() == list.size(), "a list keeps every record");
    } catch (const TypeError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QJsonDocument doc = QJsonDocument::fromJson(fuzz::bytes(data, size));
    if (doc.isObject()) {
        checkObject(doc.object());
    } else if (doc.isArray()) {
        const QJsonArray list = doc.array();
        checkList(list, &VpnLocation::fromJson);
        checkList(list, &DeviceInfo::fromJson);
        for (const QJsonValue& element : list) {
            if (element.isObject())
                checkObject(element.toObject());
        }
    }
    return 0;
}
