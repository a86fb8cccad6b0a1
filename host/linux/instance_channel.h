#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace tolvane::host {

class InstanceBusObject;

// One window per user. The first start of the program owns a well-known name on the session bus
// or, where there is no session bus, a local socket in a directory of the user's own; a later
// start hands its link to that owner and ends. Each side trusts only its own user: a later start
// checks the owner's uid before it sends anything, the owner checks every caller's.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kBusName = "com.tolvanevpn.TolvaneVPN";
    static constexpr const char* kObjectPath = "/com/tolvanevpn/TolvaneVPN";
    static constexpr const char* kInterface = "com.tolvanevpn.TolvaneVPN.Instance";
    static constexpr const char* kSocketName = "instance";
    // One message over the socket, framing included; a bus call's link likewise.
    static constexpr qsizetype kMaxMessage = 4096;

    struct Options {
        // The bus to meet on; without one, the local socket.
        std::optional<QDBusConnection> bus;
        QString busName = QString::fromLatin1(kBusName);
        // Where the socket lives; empty: defaultSocketDirectory().
        QString socketDirectory;
        // How long a later start waits for the owner's answer, and the owner for a caller's
        // message.
        int answerTimeoutMs = 5000;
    };

    enum class Claim {
        Owner,      // this start owns the channel; received() reports the later ones
        HandedOver, // the running instance took the link: this start ends
        Unanswered, // an instance holds the channel but did not answer in time (logged)
        Alone,      // no channel could be set up or trusted (logged why): start without one
    };

    // The session bus when one is reachable, else the socket in its default place.
    static Options defaults();
    // $XDG_RUNTIME_DIR/tolvanevpn, or tolvanevpn-<uid> in the temporary directory without it.
    static QString defaultSocketDirectory();

    explicit InstanceChannel(Options options, QObject* parent = nullptr);
    ~InstanceChannel() override;

    // Blocks until it is decided: a few answer timeouts at most. `link` is one line of text
    // (empty for none); a link with a control character is not carried.
    Claim claim(const QString& link);

Q_SIGNALS:
    // A later start of the same user, with its link (empty without one).
    void received(const QString& link);

private:
    friend class InstanceBusObject;
    enum class HandOver { Delivered, NoOwner, Unanswered, Untrusted };

    Claim claimOnBus(const QString& link);
    Claim claimOnSocket(const QString& link);
    HandOver handOverOnSocket(const QString& path, const QString& link);
    static Claim claimFrom(HandOver handOver);
    void acceptConnections();
    void serve(QLocalSocket* socket);
    void receive(const QString& link);

    Options m_options;
    std::unique_ptr<InstanceBusObject> m_busObject;
    bool m_objectRegistered = false;
    bool m_ownsName = false;
    QLocalServer* m_server = nullptr;
};

} // namespace tolvane::host
