// What a tunnel changes on the host besides its link, and how it is undone: the resolver
// configuration, the reverse-path setting and the note that the interface is ours.
#include "linux_tunnel.h"

#include "step_error.h"
#include "system_tools.h"
#include "wg_config.h"

#include "tolvane/platform/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <net/if.h>

using namespace Qt::StringLiterals;

namespace tolvane::wg {

namespace {

const QString kSourceValidMark = u"/proc/sys/net/ipv4/conf/all/src_valid_mark"_s;
const QByteArray kPendingOwner = "pending";

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QString LinuxWireGuardTunnel::stateDirectory() const {
    return m_options.stateDirectory + u'/' + m_interface;
}

QString LinuxWireGuardTunnel::dnsBackupPath() const {
    return m_options.backupDirectory + u'/' + m_interface + u"/resolv.conf"_s;
}

bool LinuxWireGuardTunnel::interfaceIsOurs() const {
    const unsigned index = ::if_nametoindex(m_interface.toLatin1().constData());
    if (index == 0)
        return false;
    // An index is never reused for another link while the machine runs. A pending claim was
    // written by a start that found the name free and then made the device.
    const QByteArray note = readAll(stateDirectory() + u"/owner"_s).trimmed();
    return note == QByteArray::number(index) || note == kPendingOwner;
}

void LinuxWireGuardTunnel::noteOwnership(bool pending) {
    const unsigned index = ::if_nametoindex(m_interface.toLatin1().constData());
    QSaveFile note(stateDirectory() + u"/owner"_s);
    const QByteArray text = pending ? kPendingOwner : QByteArray::number(index);
    if ((!pending && index == 0) || !QDir().mkpath(stateDirectory()) ||
        !note.open(QIODevice::WriteOnly) || note.write(text + '\n') < 0 || !note.commit())
        throw StepError{u"tunnel_start_failed"_s, u"cannot write to "_s + stateDirectory()};
}

void LinuxWireGuardTunnel::forgetOwnership() {
    QFile::remove(stateDirectory() + u"/owner"_s);
    QDir().rmdir(stateDirectory());
}

void LinuxWireGuardTunnel::notePolicyRules() {
    QSaveFile note(stateDirectory() + u"/rules"_s);
    if (!QDir().mkpath(stateDirectory()) || !note.open(QIODevice::WriteOnly) ||
        note.write(QByteArray::number(suppressRulePreference) + ' ' +
                   QByteArray::number(tunnelRulePreference) + '\n') < 0 ||
        !note.commit())
        throw StepError{u"tunnel_start_failed"_s, u"cannot write to "_s + stateDirectory()};
}

void LinuxWireGuardTunnel::forgetPolicyRules() {
    QFile::remove(stateDirectory() + u"/rules"_s);
}

void LinuxWireGuardTunnel::noteFirewall() {
    QSaveFile note(stateDirectory() + u"/firewall"_s);
    if (!QDir().mkpath(stateDirectory()) || !note.open(QIODevice::WriteOnly) ||
        note.write("inet tolvanevpn\n") < 0 || !note.commit())
        throw StepError{u"tunnel_start_failed"_s, u"cannot write to "_s + stateDirectory()};
}

void LinuxWireGuardTunnel::forgetFirewall() {
    QFile::remove(stateDirectory() + u"/firewall"_s);
}

bool LinuxWireGuardTunnel::hasFirewallNote() const {
    return QFileInfo::exists(stateDirectory() + u"/firewall"_s);
}

bool LinuxWireGuardTunnel::hasLeftovers() const {
    const QString notes = stateDirectory();
    return QFileInfo::exists(notes + u"/owner"_s) || QFileInfo::exists(notes + u"/rules"_s) ||
           QFileInfo::exists(notes + u"/firewall"_s) ||
           QFileInfo::exists(notes + u"/src_valid_mark"_s) || QFileInfo::exists(dnsBackupPath());
}

void LinuxWireGuardTunnel::markSourceValid() {
    // Replies to the tunnel's own marked packets must pass reverse-path filtering; the value it
    // had is put back at stop.
    const QByteArray before = readAll(kSourceValidMark).trimmed();
    const QString saved = stateDirectory() + u"/src_valid_mark"_s;
    if (!before.isEmpty() && before != "1" && !QFileInfo::exists(saved)) {
        QSaveFile note(saved);
        if (!note.open(QIODevice::WriteOnly) || note.write(before + '\n') < 0 || !note.commit())
            qCWarning(lcTunnel()) << "cannot keep the reverse-path setting to restore it later";
    }
    QFile mark(kSourceValidMark);
    if (!mark.open(QIODevice::WriteOnly) || mark.write("1\n") != 2)
        qCWarning(lcTunnel()) << "cannot set src_valid_mark; replies may be filtered";
}

void LinuxWireGuardTunnel::restoreSourceValidMark() {
    const QString saved = stateDirectory() + u"/src_valid_mark"_s;
    const QByteArray before = readAll(saved).trimmed();
    if (before.isEmpty())
        return;
    QFile mark(kSourceValidMark);
    if (mark.open(QIODevice::WriteOnly) && mark.write(before + '\n') == before.size() + 1)
        QFile::remove(saved);
    else
        qCWarning(lcTunnel()) << "cannot restore src_valid_mark; the next stop tries again";
}

QCoro::Task<void> LinuxWireGuardTunnel::applyDns(const Config& config) {
    if (config.dns.isEmpty())
        co_return;
    if (m_options.dnsMethod == DnsMethod::Auto && usesResolved(m_options.resolvConf)) {
        const QString resolvectl = findProgram(u"resolvectl"_s);
        const QStringList dnsArguments = QStringList{u"dns"_s, m_interface} + config.dns;
        const QStringList domainArguments{u"domain"_s, m_interface, u"~."_s};
        const ProcessResult servers = co_await runProgram(resolvectl, dnsArguments);
        const ProcessResult domain = co_await runProgram(resolvectl, domainArguments);
        if (servers.exitCode != 0 || domain.exitCode != 0)
            throw StepError{u"tunnel_start_failed"_s,
                            u"resolvectl: "_s + outputTail(servers.output + domain.output)};
        co_return;
    }
    // The backup lives where a reboot does not clear it: a reboot ends the tunnel but leaves
    // resolv.conf as the tunnel wrote it, and the next start puts the original back.
    const QString backup = dnsBackupPath();
    // Keep the first backup: it holds the file as it was before any tunnel of ours.
    if (!QFileInfo::exists(backup)) {
        const QByteArray original = readAll(m_options.resolvConf);
        const QString directory = QFileInfo(backup).path();
        if (!QDir().mkpath(directory))
            throw StepError{u"tunnel_start_failed"_s, u"cannot create "_s + directory};
        QSaveFile save(backup);
        if (!save.open(QIODevice::WriteOnly) || save.write(original) != original.size() ||
            !save.commit())
            throw StepError{u"tunnel_start_failed"_s, u"cannot back up "_s + m_options.resolvConf};
    }
    QByteArray content = "# Written by TolvaneVPN while its tunnel is up\n";
    for (const QString& server : config.dns)
        content += "nameserver " + server.toLatin1() + '\n';
    if (!writeInPlace(m_options.resolvConf, content))
        throw StepError{u"tunnel_start_failed"_s, u"cannot write "_s + m_options.resolvConf};
}

QCoro::Task<void> LinuxWireGuardTunnel::restoreDns() {
    const QString backup = dnsBackupPath();
    QFile file(backup);
    if (!file.open(QIODevice::ReadOnly))
        co_return;
    const QByteArray original = file.readAll();
    file.close();
    // The backup stays when the restore fails, so a later stop can try again.
    if (!writeInPlace(m_options.resolvConf, original)) {
        qCWarning(lcTunnel()) << "cannot restore" << m_options.resolvConf << "; kept the backup";
        co_return;
    }
    QFile::remove(backup);
    QDir().rmdir(QFileInfo(backup).path());
}

} // namespace tolvane::wg
