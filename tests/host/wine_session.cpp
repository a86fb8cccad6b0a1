#include "wine_session.h"

#include "support/process.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;
using tolvane::test::CommandResult;
using tolvane::test::endWithParent;
using tolvane::test::finishCommand;

WineSession::WineSession(QString windowsBinDir)
    : m_bin(std::move(windowsBinDir)) {}

WineSession::~WineSession() {
    if (m_probe.state() != QProcess::NotRunning) {
        m_probe.write("quit\n");
        if (!m_probe.waitForFinished(5000))
            stop(m_probe);
    }
    if (m_serverStarted) {
        // Ends every process of this prefix and its server, nothing else.
        QString ignored;
        run({u"wineserver"_s, u"-k"_s}, 15000, &ignored);
        run({u"wineserver"_s, u"-w"_s}, 15000, &ignored);
    }
}

bool WineSession::run(const QStringList& command, int timeoutMs, QString* error) {
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    endWithParent(process);
    process.start(command.first(), command.mid(1));
    const CommandResult result = finishCommand(process, {}, timeoutMs);
    if (!result.finished) {
        *error = command.join(u' ') + u" did not finish"_s;
        return false;
    }
    if (result.exitCode != 0) {
        *error = command.join(u' ') + u" failed: "_s + QString::fromUtf8(result.output);
        return false;
    }
    return true;
}

bool WineSession::start(QString* error) {
    if (!m_dir.isValid()) {
        *error = u"no temporary folder"_s;
        return false;
    }
    if (!m_display.start(error))
        return false;
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(u"DISPLAY"_s, m_display.display());
    m_environment.insert(u"WINEPREFIX"_s, m_dir.filePath(u"prefix"_s));
    m_environment.insert(u"WINEDEBUG"_s, u"-all"_s);
    // The program's dwmapi.dll is the recording stand-in beside it; no Mono or Gecko installers.
    m_environment.insert(u"WINEDLLOVERRIDES"_s, u"dwmapi=n,b;mscoree=;mshtml="_s);
    m_environment.insert(u"TOLVANE_STAND_IN_LOG"_s, windowsPath(m_dir.filePath(u"log.txt"_s)));

    QDir().mkpath(m_dir.filePath(u"prefix"_s));
    m_serverStarted = true;
    // The server stays between the program's runs, and goes 10 s after the last one even when
    // this test dies before ending it. Wine 8 leaves a freshly made prefix with two service
    // managers, the second one starting the automatic services again and mixing other starts up
    // with them: the prefix is made, its server ended, and the prefix booted once more.
    if (!run({u"wineserver"_s, u"-p10"_s}, 15000, error) ||
        !run({u"wineboot"_s, u"-i"_s}, 120000, error) ||
        !run({u"wineserver"_s, u"-k"_s}, 15000, error) ||
        !run({u"wineserver"_s, u"-w"_s}, 15000, error) ||
        !run({u"wineserver"_s, u"-p10"_s}, 15000, error) || !run({u"wineboot"_s}, 120000, error))
        return false;

    m_probe.setProcessEnvironment(m_environment);
    m_probe.setStandardErrorFile(QProcess::nullDevice());
    endWithParent(m_probe);
    m_probe.start(u"wine"_s, {QDir(m_bin).filePath(u"host_probe.exe"_s)});
    if (!m_probe.waitForStarted(10000)) {
        *error = u"the probe did not start"_s;
        return false;
    }
    return true;
}

std::unique_ptr<QProcess> WineSession::startProgram(const QStringList& arguments,
                                                    const QProcessEnvironment& extra) {
    auto program = std::make_unique<QProcess>();
    QProcessEnvironment environment = m_environment;
    environment.insert(extra);
    program->setProcessEnvironment(environment);
    endWithParent(*program);
    program->start(u"wine"_s, QStringList{QDir(m_bin).filePath(u"tolvanevpn.exe"_s)} + arguments);
    program->waitForStarted(10000);
    return program;
}

void WineSession::stop(QProcess& program) {
    if (program.state() == QProcess::NotRunning)
        return;
    program.kill();
    program.waitForFinished(5000);
}

QString WineSession::ask(const QString& command) {
    m_probe.write(command.toUtf8() + '\n');
    while (!m_probe.canReadLine()) {
        if (!m_probe.waitForReadyRead(20000))
            return {};
    }
    return QString::fromUtf8(m_probe.readLine()).trimmed();
}

QStringList WineSession::log() const {
    QFile file(m_dir.filePath(u"log.txt"_s));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QStringList WineSession::logged(const QString& prefix) const {
    QStringList entries;
    for (const QString& line : log()) {
        if (line.startsWith(prefix))
            entries << line.mid(prefix.size());
    }
    return entries;
}

void WineSession::clearLog() {
    QFile::remove(m_dir.filePath(u"log.txt"_s));
}

QString WineSession::windowsPath(const QString& unixPath) const {
    // Wine's drive Z: is the Unix root.
    return u"Z:"_s + QString(unixPath).replace(u'/', u'\\');
}

QString WineSession::programPath() const {
    return windowsPath(QDir(m_bin).filePath(u"tolvanevpn.exe"_s));
}
