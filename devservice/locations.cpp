/*
 * Builds the list of locations from a built-in set or a JSON file and checks every entry. It opens
 * a local TCP listener for each entry whose pingIp is "auto". It then serves the list as JSON,
 * finds locations by id and picks a usable one. Both sources go through load, which replaces the
 * held list only after every entry has passed.
 */
#include "locations.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <cmath>

using namespace Qt::StringLiterals;

namespace devservice {

QJsonObject Location::toJson() const {
    QJsonObject o{
        {u"id"_s, id},     {u"countryCode"_s, countryCode},     {u"countryName"_s, countryName},
        {u"city"_s, city}, {u"serversOnline"_s, serversOnline}, {u"atCapacity"_s, atCapacity},
    };
    // pingIp is written only when set, while pingPort is always written; the endpoint fields are
    // not included.
    if (pingIp)
        o.insert(u"pingIp"_s, *pingIp);
    o.insert(u"pingPort"_s, pingPort);
    return o;
}

LocationCatalog::LocationCatalog(QObject* parent)
    : QObject(parent) {}

bool LocationCatalog::loadDefault(QString& error) {
    const auto entry = [](const char* id, const char* cc, const char* country, const char* city,
                          int servers, bool full) {
        QJsonObject o{{u"id"_s, QString::fromLatin1(id)},
                      {u"countryCode"_s, QString::fromLatin1(cc)},
                      {u"countryName"_s, QString::fromUtf8(country)},
                      {u"city"_s, QString::fromUtf8(city)},
                      {u"serversOnline"_s, servers},
                      {u"atCapacity"_s, full}};
        // Only entries with servers online get a local listener; Singapore has none, so it gets no
        // pingIp and pick never chooses it.
        if (servers > 0)
            o.insert(u"pingIp"_s, u"auto"_s);
        return o;
    };
    return load(
        QJsonArray{
            entry("nl-ams", "NL", "Netherlands", "Amsterdam", 3, false),
            entry("de-fra", "DE", "Germany", "Frankfurt", 2, false),
            entry("us-nyc", "US", "United States", "New York", 4, false),
            entry("gb-lon", "GB", "United Kingdom", "London", 2, true),
            entry("jp-tyo", "JP", "Japan", "Tokyo", 1, false),
            entry("sg-sin", "SG", "Singapore", "Singapore", 0, false),
        },
        error);
}

bool LocationCatalog::loadFile(const QString& path, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = u"cannot read %1"_s.arg(path);
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = u"%1: %2"_s.arg(path, parseError.errorString());
        return false;
    }
    QJsonArray list;
    // A bare array and an object with a "locations" array are both accepted; anything else is an
    // error.
    if (doc.isArray())
        list = doc.array();
    else if (doc.isObject() && doc.object().value(u"locations"_s).isArray())
        list = doc.object().value(u"locations"_s).toArray();
    else {
        error = u"%1: want an array of locations or {\"locations\": [...]}"_s.arg(path);
        return false;
    }
    if (!load(list, error)) {
        // The message from load is prefixed with the file path, giving "path: location 2: ...".
        error = u"%1: %2"_s.arg(path, error);
        return false;
    }
    return true;
}

bool LocationCatalog::load(const QJsonArray& list, QString& error) {
    static const QRegularExpression idForm(u"^[A-Za-z0-9._-]{1,64}$"_s);
    static const QRegularExpression countryForm(u"^[A-Za-z]{2}$"_s);
    static const QRegularExpression hostForm(u"^[A-Za-z0-9.:-]{1,253}$"_s);
    // Entries collect here and replace m_locations only at the end, so a bad entry leaves the
    // current list in place.
    std::vector<Location> out;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const auto where = [i](const QString& what) {
            return u"location %1: %2"_s.arg(i).arg(what);
        };
        if (!list[i].isObject()) {
            error = where(u"not an object"_s);
            return false;
        }
        const QJsonObject o = list[i].toObject();
        const auto text = [&](const QString& key, const QString& fallback, QString& target) {
            const QJsonValue v = o.value(key);
            // An absent or null value takes the fallback: countryCode becomes "US", while an id
            // left out stays empty and then fails idForm.
            if (v.isUndefined() || v.isNull()) {
                target = fallback;
                return true;
            }
            if (!v.isString() || v.toString().size() > 100) {
                error = where(u"\"%1\" must be short text"_s.arg(key));
                return false;
            }
            target = v.toString();
            return true;
        };
        const auto integer = [&](const QString& key, int min, int max, std::optional<int>& target) {
            const QJsonValue v = o.value(key);
            if (v.isUndefined() || v.isNull())
                return true;
            const double d = v.toDouble(std::nan(""));
            // A non-number becomes NaN, which also fails d != trunc(d) because NaN never equals
            // itself; 8.5 fails the same test.
            if (!v.isDouble() || d != std::trunc(d) || d < min || d > max) {
                error = where(
                    u"\"%1\" must be a whole number from %2 to %3"_s.arg(key).arg(min).arg(max));
                return false;
            }
            target = int(d);
            return true;
        };
        Location l;
        std::optional<int> servers, pingPort, endpointPort;
        QString pingIp, endpointHost;
        if (!text(u"id"_s, {}, l.id) || !text(u"countryCode"_s, u"US"_s, l.countryCode) ||
            !text(u"countryName"_s, {}, l.countryName) || !text(u"city"_s, {}, l.city) ||
            !text(u"pingIp"_s, {}, pingIp) || !text(u"endpointHost"_s, {}, endpointHost) ||
            !integer(u"serversOnline"_s, 0, 1000000, servers) ||
            !integer(u"pingPort"_s, 0, 65535, pingPort) ||
            !integer(u"endpointPort"_s, 1, 65535, endpointPort))
            return false;
        if (!idForm.match(l.id).hasMatch()) {
            error = where(u"\"id\" is required: 1 to 64 of A-Z a-z 0-9 . _ -"_s);
            return false;
        }
        if (!countryForm.match(l.countryCode).hasMatch()) {
            error = where(u"\"countryCode\" must be two letters"_s);
            return false;
        }
        // Ids must be unique; each new id is checked in turn against the entries already accepted.
        for (const Location& other : out) {
            if (other.id == l.id) {
                error = where(u"id %1 appears twice"_s.arg(l.id));
                return false;
            }
        }
        const QJsonValue full = o.value(u"atCapacity"_s);
        if (!full.isUndefined() && !full.isNull() && !full.isBool()) {
            error = where(u"\"atCapacity\" must be true or false"_s);
            return false;
        }
        // A missing or null atCapacity reads as false.
        l.atCapacity = full.toBool(false);
        l.serversOnline = servers.value_or(0);
        // An explicit address without pingPort uses 51821; "auto" defaults to 0, which lets the
        // system pick a free port that openListener reads back.
        l.pingPort = pingPort.value_or(51821);
        if (pingIp == u"auto"_s) {
            l.autoPing = true;
            l.pingPort = pingPort.value_or(0);
        } else if (!pingIp.isEmpty()) {
            // QHostAddress parses only literal IPv4 or IPv6 addresses, so a host name here is
            // refused.
            if (QHostAddress(pingIp).isNull()) {
                error = where(u"\"pingIp\" must be an IP address or \"auto\""_s);
                return false;
            }
            l.pingIp = pingIp;
        }
        if (!endpointHost.isEmpty()) {
            // Letters, digits, dots, colons and hyphens are allowed, 1 to 253 of them, so both
            // host names and IPv6 literals pass.
            if (!hostForm.match(endpointHost).hasMatch()) {
                error = where(u"\"endpointHost\" must be a host name or an IP address"_s);
                return false;
            }
            l.endpointHost = endpointHost;
        }
        // Left empty when absent, so a missing endpointPort can be told apart from any real port.
        l.endpointPort = endpointPort;
        out.push_back(l);
    }
    // Listeners open only after every entry has passed its checks, so a bad entry opens no
    // sockets.
    for (Location& l : out) {
        if (l.autoPing && !openListener(l, error))
            return false;
    }
    m_locations = std::move(out);
    return true;
}

bool LocationCatalog::openListener(Location& location, QString& error) {
    auto* server = new QTcpServer(this);
    // The listener binds to the loopback address only; a port already taken fails the whole load
    // with the system's error text.
    if (!server->listen(QHostAddress::LocalHost, quint16(location.pingPort))) {
        error = u"location %1: cannot listen on 127.0.0.1:%2: %3"_s.arg(location.id)
                    .arg(location.pingPort)
                    .arg(server->errorString());
        delete server;
        return false;
    }
    // Probes only time the connection; accept and close at once.
    connect(server, &QTcpServer::newConnection, server, [server] {
        // All pending connections are drained in one go, since one newConnection signal can stand
        // for several.
        while (QTcpSocket* socket = server->nextPendingConnection()) {
            socket->close();
            socket->deleteLater();
        }
    });
    // The location now points at the listener, with the port that was actually bound.
    location.pingIp = u"127.0.0.1"_s;
    location.pingPort = server->serverPort();
    // The listener is a child of the catalog, so it lives as long as the catalog does.
    m_listeners.push_back(server);
    return true;
}

QJsonArray LocationCatalog::toJson() const {
    QJsonArray out;
    for (const Location& l : m_locations)
        out.append(l.toJson());
    return out;
}

const Location* LocationCatalog::find(const QString& id) const {
    for (const Location& l : m_locations) {
        // The returned pointer stays valid until a later load replaces the list.
        if (l.id == id)
            return &l;
    }
    return nullptr;
}

const Location* LocationCatalog::pick() const {
    for (const Location& l : m_locations) {
        // Returns the first location in list order that has servers online and is not at capacity;
        // for the built-in list that is nl-ams. Returns null when none qualifies.
        if (l.serversOnline > 0 && !l.atCapacity)
            return &l;
    }
    return nullptr;
}

} // namespace devservice
