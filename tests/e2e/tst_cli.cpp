// The real tolvanevpn-cli against the real development service on 127.0.0.1. No tunnel is ever
// brought up: the client gets an interface name that its tunnel component refuses.

#include "cli_harness.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using tolvane::test::CliInstall;
using tolvane::test::CliResult;
using tolvane::test::DevServiceProcess;
using tolvane::test::field;
using tolvane::test::httpCall;

namespace {

// Fails initialisation of the tunnel component, so that nothing can reach the machine's network.
const QString kRefusedInterface = u"no tunnel here"_s;

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_state;
    DevServiceProcess m_service;
    int m_emails = 0;

    std::unique_ptr<CliInstall> install() {
        return std::make_unique<CliInstall>(QStringLiteral(TOLVANE_CLI_PATH), m_service.baseUrl,
                                            m_service.caFile, kRefusedInterface);
    }
    QString newEmail() { return u"cli%1@example.com"_s.arg(++m_emails); }

    QJsonArray sessions() {
        return httpCall(m_service.baseUrl, m_service.caFile, "GET", u"/dev/sessions"_s)
            .json.value(u"sessions"_s)
            .toArray();
    }

    // `login EMAIL`, answering the prompt with `code(realCode)`.
    CliResult login(CliInstall& cli, const QString& email,
                    const std::function<QString(const QString&)>& code) {
        QProcess process;
        cli.start(process, {u"login"_s, email});
        QElapsedTimer clock;
        clock.start();
        QByteArray seen;
        while (!seen.contains("6-digit code") && clock.elapsed() < 15000 &&
               process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(200);
            seen = process.peek(4096);
        }
        const QString real =
            httpCall(m_service.baseUrl, m_service.caFile, "GET", u"/dev/otp?email="_s + email)
                .json.value(u"code"_s)
                .toString();
        return CliInstall::finish(process, (code(real) + u'\n').toUtf8(), 30000);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_state.isValid());
        QVERIFY2(m_service.start(m_state.path()), "the development service did not start");
    }

    // Usage errors and help, and every command signed out: all but status and sign-in need an
    // account.
    void answers_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("expectOut");
        QTest::addColumn<QString>("expectErr");
        QTest::newRow("no command") << QStringList{} << 2 << QString() << u"No command given"_s;
        QTest::newRow("unknown command")
            << QStringList{u"teleport"_s} << 2 << QString() << u"Unknown command: teleport"_s;
        QTest::newRow("unknown option")
            << QStringList{u"--frobnicate"_s, u"status"_s} << 2 << QString() << u"frobnicate"_s;
        QTest::newRow("login without address")
            << QStringList{u"login"_s} << 2 << QString() << u"Wrong number of arguments"_s;
        QTest::newRow("connect with two locations")
            << QStringList{u"connect"_s, u"nl-ams"_s, u"de-fra"_s} << 2 << QString()
            << u"Wrong number of arguments"_s;
        QTest::newRow("status with an argument")
            << QStringList{u"status"_s, u"now"_s} << 2 << QString() << u"Wrong number"_s;
        QTest::newRow("help") << QStringList{u"--help"_s} << 0 << u"connect [LOCATION]"_s
                              << QString();
        QTest::newRow("signed out: status")
            << QStringList{u"status"_s} << 0 << u"Account: signed out\nStatus: Not protected\n"_s
            << QString();
        QTest::newRow("signed out: locations")
            << QStringList{u"locations"_s} << 1 << QString() << u"Not signed in"_s;
        QTest::newRow("signed out: devices")
            << QStringList{u"devices"_s} << 1 << QString() << u"Not signed in"_s;
        QTest::newRow("signed out: connect")
            << QStringList{u"connect"_s} << 1 << QString() << u"Not signed in"_s;
        QTest::newRow("signed out: disconnect")
            << QStringList{u"disconnect"_s} << 0 << u"Status: Not connected"_s << QString();
        QTest::newRow("signed out: logout")
            << QStringList{u"logout"_s} << 0 << u"Account: signed out"_s << QString();
    }
    void answers() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, expectOut);
        QFETCH(QString, expectErr);
        const CliResult r = install()->run(args);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.out.contains(expectOut), qPrintable(r.out));
        QVERIFY2(r.err.contains(expectErr), qPrintable(r.err));
        if (exitCode == 2)
            QVERIFY2(r.err.contains(u"Commands:"_s), "a usage error shows the usage");
    }

    void guestAccountFromStartToSignOut() {
        const auto cli = install();
        CliResult r = cli->run({u"guest"_s});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(field(r.out, u"Account"_s), u"guest"_s);

        // A new process restores the stored session.
        r = cli->run({u"status"_s});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(field(r.out, u"Account"_s), u"guest"_s);
        QCOMPARE(field(r.out, u"Status"_s), u"Not protected"_s);

        r = cli->run({u"devices"_s});
        QCOMPARE(r.exitCode, 0);
        const QStringList deviceLines = r.out.split(u'\n', Qt::SkipEmptyParts).mid(1);
        QCOMPARE(deviceLines.size(), 1);
        QVERIFY2(deviceLines.first().endsWith(u"[This device]"_s), qPrintable(r.out));

        r = cli->run({u"logout"_s});
        QCOMPARE(r.exitCode, 0);
        r = cli->run({u"status"_s});
        QCOMPARE(field(r.out, u"Account"_s), u"signed out"_s);
        // The stored session is gone: the account's requests fail again.
        QCOMPARE(cli->run({u"devices"_s}).exitCode, 1);
    }

    // The service's list, quickest first, online ones with a time before those without,
    // offline last; the first line carries the only mark.
    void locationsSortedWithQuickestMark() {
        const auto cli = install();
        const CliResult guest = cli->run({u"guest"_s});
        QVERIFY2(guest.exitCode == 0, qPrintable(guest.err));
        const CliResult r = cli->run({u"locations"_s});
        QCOMPARE(r.exitCode, 0);
        QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.takeLast(), u"* Lowest ping, best for gaming"_s);
        QCOMPARE(lines.size(), 6);

        static const QRegularExpression row(
            u"^([* ]) (\\S+)\\s+.*?\\s(\\d+ ms|-|offline)(  Busy)?$"_s);
        QStringList ids;
        int previousMs = -1;
        int marks = 0;
        for (const QString& line : lines) {
            const auto m = row.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            ids << m.captured(2);
            marks += m.captured(1) == u"*"_s ? 1 : 0;
            const QString ms = m.captured(3);
            if (ms.endsWith(u" ms"_s)) {
                const int value = ms.chopped(3).toInt();
                QVERIFY2(value >= previousMs, qPrintable(r.out));
                previousMs = value;
            }
            QCOMPARE(!m.captured(4).isEmpty(), m.captured(2) == u"gb-lon"_s);
        }
        QCOMPARE(marks, 1);
        QVERIFY2(lines.first().startsWith(u"* "_s), qPrintable(r.out));
        QCOMPARE(ids.last(), u"sg-sin"_s);
        QVERIFY2(lines.last().endsWith(u"offline"_s), qPrintable(r.out));
        QStringList sorted = ids;
        sorted.sort();
        QCOMPARE(sorted, (QStringList{u"de-fra"_s, u"gb-lon"_s, u"jp-tyo"_s, u"nl-ams"_s,
                                      u"sg-sin"_s, u"us-nyc"_s}));
        // The loopback listeners answer, so every online location has a time.
        QVERIFY2(lines.filter(u" ms"_s).size() == 5, qPrintable(r.out));
    }

    // Names come from the service (and from other devices): they reach the terminal as plain
    // text, without the escape sequences that could retitle, recolour or rewrite it.
    void serviceTextIsPrintedPlain() {
        QTemporaryDir state;
        QFile locations(state.filePath(u"locations.json"_s));
        QVERIFY(locations.open(QIODevice::WriteOnly));
        const QJsonObject location{
            {u"id"_s, u"nl-ams"_s},
            {u"countryCode"_s, u"NL"_s},
            {u"countryName"_s, u"Nether\x1b]0;owned\x07lands\x07"_s},
            {u"city"_s, u"Ams\x1b[31mter\x1b[0mdam\r"_s + QChar(0x9B) + u"2J"_s + QChar(0x202E)},
            {u"serversOnline"_s, 1},
            {u"pingIp"_s, u"127.0.0.1"_s},
            {u"pingPort"_s, 9}};
        locations.write(QJsonDocument(QJsonArray{location}).toJson());
        locations.close();
        DevServiceProcess hostile;
        QVERIFY(
            hostile.start(state.filePath(u"service"_s), {u"--locations"_s, locations.fileName()}));
        CliInstall cli(QStringLiteral(TOLVANE_CLI_PATH), hostile.baseUrl, hostile.caFile,
                       kRefusedInterface);
        const CliResult guest = cli.run({u"guest"_s});
        QVERIFY2(guest.exitCode == 0, qPrintable(guest.err));
        const CliResult r = cli.run({u"locations"_s});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains(u"Amsterdam, Netherlands"_s), qPrintable(r.out));
        for (const QChar c : r.out) {
            const bool control =
                c.unicode() < 0x20 ? c != u'\n' : (c.unicode() >= 0x7F && c.unicode() <= 0x9F);
            QVERIFY2(!control && c != QChar(0x202E),
                     qPrintable(u"U+%1 in the output"_s.arg(c.unicode(), 4, 16, QChar(u'0'))));
        }
        QVERIFY2(!r.out.contains(u"owned"_s), qPrintable(r.out));
    }

    void loginWithCodeFromStandardInput() {
        const auto cli = install();
        const QString email = newEmail();
        const CliResult r = login(*cli, email, [](const QString& real) { return real; });
        QVERIFY2(r.exitCode == 0, qPrintable(r.out + r.err));
        QVERIFY(r.out.contains(u"We sent a 6-digit code to "_s + email));
        QCOMPARE(field(r.out, u"Account"_s), email);
        QCOMPARE(field(cli->run({u"status"_s}).out, u"Account"_s), email);
    }

    void loginFailures_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("answer"); // "wrong" gives a code other than the real one
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong code")
            << u"valid"_s << u"wrong"_s << u"That code didn't work. Try again."_s;
        QTest::newRow("not six digits")
            << u"valid"_s << u"12a45"_s << u"That code didn't work. Try again."_s;
        QTest::newRow("no code") << u"valid"_s << QString()
                                 << u"That code didn't work. Try again."_s;
        QTest::newRow("malformed address")
            << u"not-an-address"_s << QString() << u"That email doesn't look right."_s;
    }
    void loginFailures() {
        QFETCH(QString, email);
        QFETCH(QString, answer);
        QFETCH(QString, message);
        const auto cli = install();
        CliResult r;
        if (email == u"valid"_s) {
            r = login(*cli, newEmail(), [&](const QString& real) {
                if (answer != u"wrong"_s)
                    return answer;
                return real == u"000000"_s ? u"000001"_s : u"000000"_s;
            });
        } else {
            r = cli->run({u"login"_s, email});
        }
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err.trimmed(), message);
        QCOMPARE(field(cli->run({u"status"_s}).out, u"Account"_s), u"signed out"_s);
    }

    // Refusals that end before a tunnel could start, and a tunnel that cannot start: each
    // with the home screen's text and no session left on the service.
    void connectFailures_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown location")
            << QStringList{u"connect"_s, u"xx-nowhere"_s} << u"No locations match your search."_s;
        QTest::newRow("at capacity")
            << QStringList{u"connect"_s, u"gb-lon"_s}
            << u"No servers available in this location right now. Try another one."_s;
        QTest::newRow("no servers online")
            << QStringList{u"connect"_s, u"sg-sin"_s}
            << u"No servers available in this location right now. Try another one."_s;
        QTest::newRow("tunnel refused") << QStringList{u"connect"_s, u"nl-ams"_s}
                                        << u"Something went wrong with the connection."_s;
    }
    void connectFailures() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const auto cli = install();
        const CliResult guest = cli->run({u"guest"_s});
        QVERIFY2(guest.exitCode == 0, qPrintable(guest.err));
        const qsizetype before = sessions().size();
        const CliResult r = cli->run(args, {}, 60000);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err.trimmed(), message);
        QCOMPARE(sessions().size(), before);
        QCOMPARE(field(cli->run({u"status"_s}).out, u"Status"_s), u"Not protected"_s);
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
