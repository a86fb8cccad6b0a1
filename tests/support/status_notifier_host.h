#pragma once

// A tray host for tests, as a desktop panel would be one: the StatusNotifierWatcher that items
// register with (reporting a host, so that Qt picks its D-Bus tray), and a reader that sees an
// item the way the panel does, through org.kde.StatusNotifierItem and com.canonical.dbusmenu.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QDBusServiceWatcher;

namespace tolvane::test {

// org.kde.StatusNotifierWatcher on a bus. Its D-Bus calls are served by the event loop of the
// thread it lives in, so a program whose tray item lives in the same thread must not host it:
// Qt asks the watcher with blocking calls (run the tray in a child process, see PrivateSession).
class StatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    static constexpr const char* kService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* kPath = "/StatusNotifierWatcher";

    explicit StatusNotifierWatcher(QObject* parent = nullptr);
    ~StatusNotifierWatcher() override;

    // Connects to the bus at `address` and takes the watcher's name; false with `error` set
    // when that fails.
    bool start(const QByteArray& address, QString* error);

    // Each as "SERVICE/PATH", in registration order.
    QStringList registeredItems() const { return m_items; }
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    // `serviceOrPath` is a bus name, or an object path on the caller's connection.
    void RegisterStatusNotifierItem(const QString& serviceOrPath, const QDBusMessage& message);
    void RegisterStatusNotifierHost(const QString& service);

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();

private:
    void serviceGone(const QString& service);

    QString m_connectionName;
    QStringList m_items;
    QDBusServiceWatcher* m_services = nullptr;
};

// One entry of an item's menu as the panel gets it from GetLayout.
struct TrayMenuEntry {
    int id = 0;
    QString label;
    bool enabled = true;
    bool separator = false;
    bool visible = true;
};

// Reads and drives items the way a panel does. Every call waits for its answer with an event
// loop, so it also works on items of the calling thread; a call that fails returns an empty
// value and leaves the reason in lastError().
class StatusNotifierReader {
public:
    explicit StatusNotifierReader(QDBusConnection bus = QDBusConnection::sessionBus())
        : m_bus(std::move(bus)) {}

    // The watcher's list, "SERVICE/PATH" each.
    QStringList registeredItems();
    QString toolTipTitle(const QString& item);
    // IconPixmap: one image per size the item offers.
    QList<QImage> iconPixmaps(const QString& item);
    // The top-level entries of the item's menu, in order.
    QList<TrayMenuEntry> menu(const QString& item);
    // dbusmenu Event(id, "clicked"), as when the user picks the entry.
    bool clickMenuEntry(const QString& item, int id);
    // A left click (Activate) and a right click (ContextMenu) on the icon.
    bool activate(const QString& item);
    bool contextMenu(const QString& item);

    QString lastError() const { return m_lastError; }

private:
    QDBusMessage call(const QDBusMessage& message);
    QVariant property(const QString& item, const QString& name);
    QString menuPath(const QString& item);

    QDBusConnection m_bus;
    QString m_lastError;
};

// "SERVICE/PATH" split in two.
QString itemService(const QString& item);
QString itemPath(const QString& item);

// The id the host sees for the entry labelled `label`, or 0.
int entryId(const QList<TrayMenuEntry>& menu, const QString& label);
// The labels of the visible entries that are not separators, in order.
QStringList entryLabels(const QList<TrayMenuEntry>& menu);
// What a panel shows for a dbusmenu label: a lone '_' marks the access key and is not shown,
// "__" shows one underscore.
QString shownLabel(const QString& label);

// The image `size` pixels wide in an icon file, as a tray host should receive it (ARGB32).
QImage iconFileImage(const QString& file, int size);
// The one of an item's IconPixmap images that is `size` pixels wide; null when none is.
QImage pixmapOfSize(const QList<QImage>& images, int size);

} // namespace tolvane::test
