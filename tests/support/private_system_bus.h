#pragma once

// A system bus of the test's own, as the machine's would be but private: dbus-daemon with a
// system-type configuration made from Debian's default policy (reached through
// DBUS_SYSTEM_BUS_ADDRESS), the bus policies a test adds, and polkitd answering on it with the
// test's actions and rules. polkitd runs in a mount namespace of its own where those replace the
// machine's action and rules folders: nothing of the machine's polkit or bus configuration
// changes. A unix:path address also works from other network namespaces. Needs root; stop()
// and the destructor end both daemons by their ids.
//
//   PrivateSystemBus bus;
//   bus.addPolicy(daemonPolicyFile);
//   bus.addPolkitAction(actionFile);
//   bus.setPolkitRules("polkit.addRule(function (action, subject) { ... });");
//   QVERIFY2(bus.start(), qPrintable(bus.error()));
//   env.insert("DBUS_SYSTEM_BUS_ADDRESS", bus.address());

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tolvane::test {

class PrivateSystemBus {
public:
    // Its files (configuration, socket, polkit's folders) go to a new folder in `parent`, or in
    // the temporary folder.
    explicit PrivateSystemBus(const QString& parent = {});
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    // Before start(): a bus policy file (a service's system.d file) and a polkit action file.
    void addPolicy(const QString& path) { m_policies << path; }
    void addPolkitAction(const QString& path) { m_actions << path; }
    // The JavaScript rules polkitd reads; may be changed while it runs (it reloads them).
    bool setPolkitRules(const QByteArray& rules);

    // Both daemons up and polkitd on the bus; false with error() otherwise.
    bool start(bool withPolkit = true);
    void stop();

    QString address() const { return m_address; }
    // What polkitd printed so far, for failure messages.
    QByteArray polkitOutput();
    QString error() const { return m_error; }

private:
    bool fail(const QString& why);
    bool startBus();
    bool startPolkit();
    bool waitForName(const QString& name, int timeoutMs);

    QTemporaryDir m_dir;
    QStringList m_policies;
    QStringList m_actions;
    QProcess m_bus;
    QProcess m_polkit;
    QString m_address;
    QString m_error;
    QByteArray m_polkitOutput;
};

} // namespace tolvane::test
