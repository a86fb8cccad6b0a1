#include "support/status_notifier_host.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QImageReader>

using namespace Qt::StringLiterals;

namespace tolvane::test {

namespace {

constexpr int kCallTimeoutMs = 10000;
const QString kItemInterface = u"org.kde.StatusNotifierItem"_s;
const QString kMenuInterface = u"com.canonical.dbusmenu"_s;
const QString kPropertiesInterface = u"org.freedesktop.DBus.Properties"_s;

TrayMenuEntry readMenuNode(const QDBusArgument& argument, QList<TrayMenuEntry>* children) {
    TrayMenuEntry entry;
    QVariantMap properties;
    argument.beginStructure();
    argument >> entry.id >> properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        if (children)
            children->append(readMenuNode(qvariant_cast<QDBusArgument>(child.variant()), nullptr));
    }
    argument.endArray();
    argument.endStructure();
    entry.label = properties.value(u"label"_s).toString();
    entry.enabled = properties.value(u"enabled"_s, true).toBool();
    entry.visible = properties.value(u"visible"_s, true).toBool();
    entry.separator = properties.value(u"type"_s).toString() == u"separator"_s;
    return entry;
}

QVariant unwrap(const QVariant& value) {
    if (value.canConvert<QDBusVariant>())
        return qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

} // namespace

QString itemService(const QString& item) {
    const qsizetype slash = item.indexOf(u'/');
    return slash < 0 ? item : item.left(slash);
}

QString itemPath(const QString& item) {
    const qsizetype slash = item.indexOf(u'/');
    return slash < 0 ? u"/StatusNotifierItem"_s : item.mid(slash);
}

int entryId(const QList<TrayMenuEntry>& menu, const QString& label) {
    for (const auto& entry : menu) {
        if (entry.label == label)
            return entry.id;
    }
    return 0;
}

QStringList entryLabels(const QList<TrayMenuEntry>& menu) {
    QStringList labels;
    for (const auto& entry : menu) {
        if (entry.visible && !entry.separator)
            labels.append(entry.label);
    }
    return labels;
}

QString shownLabel(const QString& label) {
    QString shown;
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label.at(i) == u'_') {
            if (i + 1 < label.size() && label.at(i + 1) == u'_')
                shown += u'_';
            else
                continue;
            ++i;
            continue;
        }
        shown += label.at(i);
    }
    return shown;
}

QImage iconFileImage(const QString& file, int size) {
    QImageReader reader(file);
    do {
        const QImage image = reader.read();
        if (image.width() == size)
            return image.convertToFormat(QImage::Format_ARGB32);
    } while (reader.jumpToNextImage());
    return {};
}

QImage pixmapOfSize(const QList<QImage>& images, int size) {
    for (const QImage& image : images) {
        if (image.width() == size)
            return image;
    }
    return {};
}

StatusNotifierWatcher::StatusNotifierWatcher(QObject* parent)
    : QObject(parent) {}

StatusNotifierWatcher::~StatusNotifierWatcher() {
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

bool StatusNotifierWatcher::start(const QByteArray& address, QString* error) {
    m_connectionName = u"tolvane-status-notifier-watcher"_s;
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromUtf8(address), m_connectionName);
    if (!bus.isConnected()) {
        *error = bus.lastError().message();
        return false;
    }
    m_services =
        new QDBusServiceWatcher(QString(), bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_services, &QDBusServiceWatcher::serviceUnregistered, this,
            &StatusNotifierWatcher::serviceGone);
    const auto flags = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                       QDBusConnection::ExportAllProperties;
    if (!bus.registerObject(QString::fromLatin1(kPath), this, flags) ||
        !bus.registerService(QString::fromLatin1(kService))) {
        *error =
            u"cannot take "_s + QString::fromLatin1(kService) + u": "_s + bus.lastError().message();
        return false;
    }
    return true;
}

void StatusNotifierWatcher::RegisterStatusNotifierItem(const QString& serviceOrPath,
                                                       const QDBusMessage& message) {
    // Items register a bus name (Qt: theirs or their connection's unique name) or, as some
    // libraries do, an object path on the calling connection.
    const bool isPath = serviceOrPath.startsWith(u'/');
    const QString service = isPath ? message.service() : serviceOrPath;
    const QString path = isPath ? serviceOrPath : u"/StatusNotifierItem"_s;
    const QString item = service + path;
    if (m_items.contains(item))
        return;
    m_items.append(item);
    m_services->addWatchedService(service);
    Q_EMIT StatusNotifierItemRegistered(item);
}

void StatusNotifierWatcher::RegisterStatusNotifierHost(const QString& service) {
    Q_UNUSED(service);
    Q_EMIT StatusNotifierHostRegistered();
}

void StatusNotifierWatcher::serviceGone(const QString& service) {
    m_services->removeWatchedService(service);
    for (const QString& item : QStringList(m_items)) {
        if (itemService(item) != service)
            continue;
        m_items.removeAll(item);
        Q_EMIT StatusNotifierItemUnregistered(item);
    }
}

QDBusMessage StatusNotifierReader::call(const QDBusMessage& message) {
    QDBusPendingCallWatcher pending(m_bus.asyncCall(message, kCallTimeoutMs));
    if (!pending.isFinished()) {
        QEventLoop loop;
        QObject::connect(&pending, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const QDBusMessage reply = pending.reply();
    m_lastError = reply.type() == QDBusMessage::ErrorMessage
                      ? reply.errorName() + u": "_s + reply.errorMessage()
                      : QString();
    return reply;
}

QVariant StatusNotifierReader::property(const QString& item, const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(itemService(item), itemPath(item),
                                                      kPropertiesInterface, u"Get"_s);
    get << kItemInterface << name;
    const QDBusMessage reply = call(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return unwrap(reply.arguments().constFirst());
}

QStringList StatusNotifierReader::registeredItems() {
    QDBusMessage get = QDBusMessage::createMethodCall(
        QString::fromLatin1(StatusNotifierWatcher::kService),
        QString::fromLatin1(StatusNotifierWatcher::kPath), kPropertiesInterface, u"Get"_s);
    get << QString::fromLatin1(StatusNotifierWatcher::kService)
        << u"RegisteredStatusNotifierItems"_s;
    const QDBusMessage reply = call(get);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return unwrap(reply.arguments().constFirst()).toStringList();
}

namespace {

// An array of (width, height, ARGB32 bytes in network order) images, as items send icons.
QList<QImage> readPixmaps(const QDBusArgument& argument) {
    QList<QImage> images;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0, height = 0;
        QByteArray data;
        argument.beginStructure();
        argument >> width >> height >> data;
        argument.endStructure();
        if (width <= 0 || height <= 0 || data.size() != qsizetype(width) * height * 4)
            continue;
        QImage image(width, height, QImage::Format_ARGB32);
        const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const uchar* p = bytes + (qsizetype(y) * width + x) * 4;
                line[x] = qRgba(p[1], p[2], p[3], p[0]);
            }
        }
        images.append(image);
    }
    argument.endArray();
    return images;
}

} // namespace

QString StatusNotifierReader::toolTipTitle(const QString& item) {
    // (icon name, icon images, title, description)
    const QVariant value = property(item, u"ToolTip"_s);
    if (!value.canConvert<QDBusArgument>())
        return {};
    const auto argument = qvariant_cast<QDBusArgument>(value);
    QString iconName, title, description;
    argument.beginStructure();
    argument >> iconName;
    readPixmaps(argument);
    argument >> title >> description;
    argument.endStructure();
    return title;
}

QList<QImage> StatusNotifierReader::iconPixmaps(const QString& item) {
    const QVariant value = property(item, u"IconPixmap"_s);
    if (!value.canConvert<QDBusArgument>())
        return {};
    return readPixmaps(qvariant_cast<QDBusArgument>(value));
}

QString StatusNotifierReader::menuPath(const QString& item) {
    const QVariant value = property(item, u"Menu"_s);
    return qvariant_cast<QDBusObjectPath>(value).path();
}

QList<TrayMenuEntry> StatusNotifierReader::menu(const QString& item) {
    QList<TrayMenuEntry> entries;
    const QString path = menuPath(item);
    if (path.isEmpty())
        return entries;
    QDBusMessage getLayout =
        QDBusMessage::createMethodCall(itemService(item), path, kMenuInterface, u"GetLayout"_s);
    getLayout << 0 << -1 << QStringList();
    const QDBusMessage reply = call(getLayout);
    // (revision, (id, properties, children))
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return entries;
    readMenuNode(qvariant_cast<QDBusArgument>(reply.arguments().at(1)), &entries);
    return entries;
}

bool StatusNotifierReader::clickMenuEntry(const QString& item, int id) {
    const QString path = menuPath(item);
    if (path.isEmpty())
        return false;
    QDBusMessage event =
        QDBusMessage::createMethodCall(itemService(item), path, kMenuInterface, u"Event"_s);
    event << id << u"clicked"_s << QVariant::fromValue(QDBusVariant(0)) << 0u;
    return call(event).type() == QDBusMessage::ReplyMessage;
}

bool StatusNotifierReader::activate(const QString& item) {
    QDBusMessage message = QDBusMessage::createMethodCall(itemService(item), itemPath(item),
                                                          kItemInterface, u"Activate"_s);
    message << 10 << 10;
    return call(message).type() == QDBusMessage::ReplyMessage;
}

bool StatusNotifierReader::contextMenu(const QString& item) {
    QDBusMessage message = QDBusMessage::createMethodCall(itemService(item), itemPath(item),
                                                          kItemInterface, u"ContextMenu"_s);
    message << 10 << 10;
    return call(message).type() == QDBusMessage::ReplyMessage;
}

} // namespace tolvane::test
