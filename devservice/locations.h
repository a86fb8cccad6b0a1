#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

class QTcpServer;

namespace devservice {

struct Location {
    QString id;
    QString countryCode;
    QString countryName;
    QString city;
    int serversOnline = 0;
    bool atCapacity = false;
    std::optional<QString> pingIp;
    int pingPort = 51821;
    bool autoPing = false;               // ping address is a loopback listener of this service
    std::optional<QString> endpointHost; // overrides --endpoint-host for this location
    std::optional<int> endpointPort;

    QJsonObject toJson() const;
};

// The location list: a built-in one or a JSON file. Locations whose "pingIp" is "auto" get a
// loopback TCP listener of their own, so latency probes stay on this machine.
class LocationCatalog : public QObject {
    Q_OBJECT
public:
    explicit LocationCatalog(QObject* parent = nullptr);

    bool loadDefault(QString& error);
    bool loadFile(const QString& path, QString& error);

    QJsonArray toJson() const;
    const Location* find(const QString& id) const;
    // The service's own choice: the first location that is up and not full.
    const Location* pick() const;

private:
    bool load(const QJsonArray& list, QString& error);
    bool openListener(Location& location, QString& error);

    std::vector<Location> m_locations;
    std::vector<QTcpServer*> m_listeners;
};

} // namespace devservice
