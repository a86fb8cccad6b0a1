#pragma once

// A small Secret Service on a test's own bus: enough of the API for the keychain library to
// store, find and delete passwords in one collection, kept in memory. Calls that hand over or
// return a secret can be made to take their time, as when the user answers a prompt.

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>

namespace tolvane::test {

class StandInSecretService : public QDBusVirtualObject {
    Q_OBJECT
public:
    // How the calls that carry a secret answer.
    enum class Pace {
        atOnce,
        heldReply, // storing, reading and deleting reply `delay` late
        prompt,    // storing returns a prompt, which the "user" completes `delay` later
    };

    struct Item {
        QMap<QString, QString> attributes;
        QByteArray secret;
    };

    ~StandInSecretService() override;

    // Connects to the bus at `address` and takes the Secret Service's name there.
    bool start(const QByteArray& address);

    Pace pace = Pace::atOnce;
    std::chrono::milliseconds delay{0};

    QMap<QString, Item> items; // by object path
    int slowCalls = 0;         // secret calls that took their time
    int collectionReads = 0;   // reads of the Collections property on its own: the first call
    QStringList unknownCalls;  // "interface.member" of calls this stand-in does not serve

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    void serviceCall(const QDBusMessage& call);
    void collectionCall(const QDBusMessage& call);
    void itemCall(const QDBusMessage& call, const QString& path);
    void promptCall(const QDBusMessage& call, const QString& path);
    void properties(const QDBusMessage& call, const QVariantMap& all);

    void answer(const QDBusMessage& reply);
    // At once, or `delay` late when replies are held.
    void answerSecretCall(const QDBusMessage& reply);
    void refuse(const QDBusMessage& call, const QString& error);

    QString createItem(const QMap<QString, QString>& attributes, const QByteArray& secret,
                       bool replace);
    QList<QDBusObjectPath> search(const QMap<QString, QString>& attributes) const;

    QDBusConnection m_bus{QString()};
    int m_nextItem = 0;
    int m_nextPrompt = 0;
    QMap<QString, std::function<QString()>> m_prompts; // by path: makes the item, gives its path
};

} // namespace tolvane::test
