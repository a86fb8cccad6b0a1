// The Windows plug-ins' Win32 cores inside the real program under Wine: the cross-built plug-ins,
// each with a driver in place of its Qt adapter (tests/host/win32/drive_*.cpp), driven and looked
// at through the probe. One program runs through all cases; the last one quits it.

#include "wine_session.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 15000;

const QString kIdle = u"assets/tray/win_idle.ico"_s;
const QString kConnecting = u"assets/tray/win_connecting.ico"_s;
const QString kConnected = u"assets/tray/win_connected.ico"_s;
const QStringList kIcons{kIdle, kConnecting, kConnected};

// The idle client's menu in the driver's notation (key|label|d for disabled, "-" a separator).
const QString kIdleMenu = u"status|TolvaneVPN: Not connected|d;-;quick_connect|Quick connect;"
                          u"choose|Choose location;-;open|Open TolvaneVPN;-;quit|Quit"_s;

} // namespace

class TestWindowsPlugins : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<WineSession> m_wine;
    std::unique_ptr<QProcess> m_program;
    QTemporaryDir m_opener; // the xdg-open stand-in and what it was handed

    QString ask(const QString& command) { return m_wine->ask(command); }
    // A command for a plug-in's driver inside the program; its answer is in the log.
    bool drive(const QString& plugin, const QString& command) {
        return ask(u"driver %1 %2"_s.arg(plugin, command)) == u"ok"_s;
    }
    QStringList logged(const QString& prefix) const { return m_wine->logged(prefix); }
    bool waitForLog(const QString& line) {
        return QTest::qWaitFor([&] { return m_wine->log().contains(line); }, kWaitMs);
    }

    // Whether the tray shows `icon`: its opaque pixels exactly as in the .ico file, once the
    // tray has drawn the change. Any other of the three files differs by far.
    bool showsIcon(const QString& icon, QString* scores) {
        const QString data = m_wine->programPath().section(u'\\', 0, -2) + u"\\data\\"_s;
        QString files;
        for (const QString& each : kIcons)
            files += u' ' + data + QString(each).replace(u'/', u'\\');
        const qsizetype wanted = kIcons.indexOf(QString(icon).replace(u'\\', u'/'));
        return wanted >= 0 && QTest::qWaitFor(
                                  [&] {
                                      *scores = ask(u"tray-match"_s + files);
                                      const QStringList each = scores->split(u' ');
                                      return each.size() == kIcons.size() &&
                                             each.at(wanted).toDouble() <= 1.0;
                                  },
                                  kWaitMs);
    }

    // The hover text as the tray's tooltip shows it; on a busy machine the text of the last
    // hover may still be on screen, so callers ask again until it is the one they expect.
    QString shownToolTip() { return ask(u"tray-tooltip 5000"_s); }

    // Opens the tray's menu with the right button, as a user would, and presses keys in it.
    void chooseInMenu(const QString& keys) {
        QCOMPARE(ask(u"tray-click right"_s), u"ok"_s);
        QCOMPARE(ask(u"menu-wait 1 %1"_s.arg(kWaitMs)), u"ok"_s);
        QCOMPARE(ask(u"menu-keys "_s + keys), u"ok"_s);
        QCOMPARE(ask(u"menu-wait 0 %1"_s.arg(kWaitMs)), u"ok"_s);
        QVERIFY(waitForLog(u"tray popup done"_s));
    }

    QStringList openedPages() const {
        QFile file(m_opener.filePath(u"opened.txt"_s));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase() {
        m_wine = std::make_unique<WineSession>(QStringLiteral(TOLVANE_WINDOWS_BIN));
        QString error;
        QVERIFY2(m_wine->start(&error), qPrintable(error));

        // Wine's browser hand-off runs the first xdg-open on PATH: ours only writes it down.
        QVERIFY(m_opener.isValid());
        QVERIFY(QFile::link(QStringLiteral(TOLVANE_RECORDING_OPENER),
                            m_opener.filePath(u"xdg-open"_s)));
        QProcessEnvironment environment;
        environment.insert(u"PATH"_s, m_opener.path() + u':' + qEnvironmentVariable("PATH"));
        environment.insert(u"TOLVANE_OPENER_LOG"_s, m_opener.filePath(u"opened.txt"_s));

        m_wine->clearLog();
        m_program = m_wine->startProgram({}, environment);
        QCOMPARE(ask(u"wait-window %1"_s.arg(kWaitMs)), u"ok"_s);
        QCOMPARE(ask(u"wait-visible 1 %1"_s.arg(kWaitMs)), u"ok"_s);
    }

    void cleanupTestCase() {
        if (m_program)
            WineSession::stop(*m_program);
        m_wine.reset();
    }

    // The version block of the program itself, read from inside it through the plug-in.
    void packageInfoReadsTheRunningProgram() {
        QVERIFY(drive(u"package_info"_s, u"read"_s));
        QCOMPARE(logged(u"package_info read "_s),
                 QStringList{u"%1 %2"_s.arg(QStringLiteral(TOLVANE_EXPECTED_VERSION),
                                            QStringLiteral(TOLVANE_EXPECTED_BUILD_NUMBER))});
    }

    void noTrayIconBeforeTheFirstIcon() {
        QVERIFY(drive(u"tray"_s, u"tooltip TolvaneVPN: Not connected"_s));
        QVERIFY(drive(u"tray"_s, u"menu "_s + kIdleMenu));
        QCOMPARE(ask(u"tray-icons"_s), u"0"_s);
        QCOMPARE(logged(u"tray tooltip "_s), QStringList{u"done"_s});
    }

    // The picture and the hover text follow every change, read back as the tray shows them.
    void trayIconAndToolTip_data() {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<QString>("shown");
        const QString idle = u"TolvaneVPN: Not connected"_s;
        QTest::newRow("idle") << kIdle << idle << idle;
        QTest::newRow("connecting, a Windows path")
            << u"assets\\tray\\win_connecting.ico"_s << u"TolvaneVPN: Connecting…"_s
            << u"TolvaneVPN: Connecting…"_s;
        const QString city = u"TolvaneVPN: Connected · Zürich 東京 الرياض"_s;
        QTest::newRow("connected, a city in any script") << kConnected << city << city;
        QTest::newRow("cut to what the tray holds")
            << kConnected << QString(200, u'x') << QString(127, u'x');
        QTest::newRow("never half a character")
            << kIdle << QString(126, u'a') + u"🏔 Oslo"_s << QString(126, u'a');
    }
    void trayIconAndToolTip() {
        QFETCH(QString, icon);
        QFETCH(QString, toolTip);
        QFETCH(QString, shown);
        m_wine->clearLog();
        QVERIFY(drive(u"tray"_s, u"tooltip "_s + toolTip));
        QVERIFY(drive(u"tray"_s, u"icon "_s + icon));
        QCOMPARE(logged(u"tray "_s), QStringList({u"tooltip done"_s, u"icon done"_s}));
        QCOMPARE(ask(u"tray-wait-icons 1 %1"_s.arg(kWaitMs)), u"ok"_s);
        QString scores;
        QVERIFY2(showsIcon(icon, &scores), qPrintable(scores));
        QTRY_COMPARE_WITH_TIMEOUT(shownToolTip(), shown, kWaitMs);
    }

    // An icon path is resolved inside the asset directory only; a refused one changes nothing.
    void badIconPaths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("result");
        const QString bad = u"bad-asset-path"_s;
        QTest::newRow("beside the asset directory") << u"../data/assets/tray/win_idle.ico"_s << bad;
        QTest::newRow("out from inside") << u"assets/tray/../../../tolvanevpn.exe"_s << bad;
        QTest::newRow("a drive") << u"C:\\windows\\system32\\shell32.dll"_s << bad;
        QTest::newRow("rooted") << u"\\assets\\tray\\win_idle.ico"_s << bad;
        QTest::newRow("a share") << u"\\\\server\\share\\win_idle.ico"_s << bad;
        QTest::newRow("a stream") << u"assets/tray/win_idle.ico:hidden"_s << bad;
        QTest::newRow("a name the system trims") << u"assets/tray./win_idle.ico"_s << bad;
        QTest::newRow("missing") << u"assets/tray/win_gone.ico"_s << u"unreadable-icon"_s;
        QTest::newRow("a folder") << u"assets/tray"_s << u"unreadable-icon"_s;
    }
    void badIconPaths() {
        QFETCH(QString, path);
        QFETCH(QString, result);
        QString scores;
        QVERIFY(drive(u"tray"_s, u"icon "_s + kConnecting));
        QVERIFY2(showsIcon(kConnecting, &scores), qPrintable(scores));
        m_wine->clearLog();
        QVERIFY(drive(u"tray"_s, u"icon "_s + path));
        QCOMPARE(logged(u"tray icon "_s), QStringList{result});
        // Nothing went to the tray: what it shows now is what it showed before.
        QVERIFY2(showsIcon(kConnecting, &scores), qPrintable(scores));
    }

    void clicksOnTheIcon() {
        m_wine->clearLog();
        QCOMPARE(ask(u"tray-click left"_s), u"ok"_s);
        QVERIFY(waitForLog(u"tray left"_s));
        QVERIFY(drive(u"tray"_s, u"menu "_s + kIdleMenu));
        chooseInMenu(u"escape"_s); // the driver pops the menu up on the right button
        QCOMPARE(logged(u"tray "_s),
                 QStringList({u"left"_s, u"menu done"_s, u"right"_s, u"popup done"_s}));
    }

    // The menu, opened with the right button, driven by keys as a user would.
    void menuByKeys_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QStringList>("chosen");
        QTest::newRow("down past the status line")
            << kIdleMenu << u"down down return"_s << QStringList{u"quick_connect"_s};
        QTest::newRow("up to the last item")
            << kIdleMenu << u"up return"_s << QStringList{u"quit"_s};
        QTest::newRow("escape") << kIdleMenu << u"escape"_s << QStringList{};
        QTest::newRow("the disabled status line")
            << kIdleMenu << u"down return escape"_s << QStringList{};
        // "A&B" would make B a mnemonic, and typing b would choose it.
        QTest::newRow("an ampersand is shown, not a mnemonic")
            << u"ab|A&B;quit|Quit"_s << u"b escape"_s << QStringList{};
    }
    void menuByKeys() {
        QFETCH(QString, menu);
        QFETCH(QString, keys);
        QFETCH(QStringList, chosen);
        QVERIFY(drive(u"tray"_s, u"menu "_s + menu));
        m_wine->clearLog();
        chooseInMenu(keys);
        QCOMPARE(logged(u"tray menu-item "_s), chosen);
    }

    // A click in a menu replaced while it was open counts when the current menu holds the item;
    // the next time, the new menu shows.
    void menuReplacedWhileOpen_data() {
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QString>("keysNext");
        QTest::addColumn<QString>("chosenNext");
        QTest::newRow("still there, elsewhere")
            << u"status|TolvaneVPN: Connected|d;-;disconnect|Disconnect;choose|Choose;-;quit|Quit"_s
            << QStringList{u"choose"_s} << u"down down return"_s << u"disconnect"_s;
        QTest::newRow("gone") << u"status|TolvaneVPN: Connected|d;-;quit|Quit"_s << QStringList{}
                              << u"down down return"_s << u"quit"_s;
        QTest::newRow("disabled now") << u"status|x|d;choose|Choose|d;quit|Quit"_s << QStringList{}
                                      << u"down down down return"_s << u"quit"_s;
    }
    void menuReplacedWhileOpen() {
        QFETCH(QString, replacement);
        QFETCH(QStringList, chosen);
        QFETCH(QString, keysNext);
        QFETCH(QString, chosenNext);
        QVERIFY(drive(u"tray"_s, u"menu "_s + kIdleMenu));
        m_wine->clearLog();
        QCOMPARE(ask(u"tray-click right"_s), u"ok"_s);
        QCOMPARE(ask(u"menu-wait 1 %1"_s.arg(kWaitMs)), u"ok"_s);
        QVERIFY(drive(u"tray"_s, u"menu "_s + replacement));
        // "choose" in the menu on screen: the status line, quick connect, choose.
        QCOMPARE(ask(u"menu-keys down down down return"_s), u"ok"_s);
        QCOMPARE(ask(u"menu-wait 0 %1"_s.arg(kWaitMs)), u"ok"_s);
        QVERIFY(waitForLog(u"tray popup done"_s));
        QCOMPARE(logged(u"tray menu-item "_s), chosen);

        m_wine->clearLog();
        chooseInMenu(keysNext);
        QCOMPARE(logged(u"tray menu-item "_s), QStringList{chosenNext});
    }

    void menuMirrorsRightToLeft_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("rightToLeft");
        QTest::newRow("right to left") << u"menu-rtl"_s << u"1"_s;
        QTest::newRow("left to right") << u"menu"_s << u"0"_s;
    }
    void menuMirrorsRightToLeft() {
        QFETCH(QString, command);
        QFETCH(QString, rightToLeft);
        QVERIFY(drive(u"tray"_s, command + u' ' + kIdleMenu));
        QCOMPARE(ask(u"tray-click right"_s), u"ok"_s);
        QCOMPARE(ask(u"menu-wait 1 %1"_s.arg(kWaitMs)), u"ok"_s);
        QCOMPARE(ask(u"menu-rtl"_s), rightToLeft);
        QCOMPARE(ask(u"menu-keys escape"_s), u"ok"_s);
        QCOMPARE(ask(u"menu-wait 0 %1"_s.arg(kWaitMs)), u"ok"_s);
    }

    // A restarted taskbar knows no icon; the message it broadcasts brings ours back as it was.
    void iconComesBackWithANewTaskbar() {
        const QString toolTip = u"TolvaneVPN: Connected · Tromsø"_s;
        QVERIFY(drive(u"tray"_s, u"icon "_s + kConnected));
        QVERIFY(drive(u"tray"_s, u"tooltip "_s + toolTip));
        QCOMPARE(ask(u"tray-wait-icons 1 %1"_s.arg(kWaitMs)), u"ok"_s);
        QCOMPARE(ask(u"tray-forget"_s), u"ok"_s);
        QCOMPARE(ask(u"tray-wait-icons 0 %1"_s.arg(kWaitMs)), u"ok"_s);
        QCOMPARE(ask(u"taskbar-created"_s), u"ok"_s);
        QCOMPARE(ask(u"tray-wait-icons 1 %1"_s.arg(kWaitMs)), u"ok"_s);
        QString scores;
        QVERIFY2(showsIcon(kConnected, &scores), qPrintable(scores));
        QTRY_COMPARE_WITH_TIMEOUT(shownToolTip(), toolTip, kWaitMs);
    }

    // Every return to the window is one resume: another program had the foreground, then the
    // window is focused again.
    void eachReturnResumesOnce() {
        m_wine->clearLog();
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(ask(u"decoy-front"_s), u"ok"_s);
            QCOMPARE(ask(u"foreground"_s), u"other"_s);
            QVERIFY(drive(u"window_manager"_s, u"focus"_s));
            QCOMPARE(ask(u"foreground"_s), u"main"_s);
            QCOMPARE(logged(u"window "_s).count(u"resumed"_s), i + 1);
        }
        QCOMPARE(logged(u"window "_s).count(u"focus 1"_s), 3);
    }

    // The tray's menu makes the program active while the window is hidden: no return. Showing
    // and focusing the window from it then is exactly one.
    void trayMenuWhileHiddenIsNoReturn() {
        QVERIFY(drive(u"tray"_s, u"menu "_s + kIdleMenu));
        QVERIFY(drive(u"window_manager"_s, u"hide"_s));
        QCOMPARE(ask(u"wait-visible 0 %1"_s.arg(kWaitMs)), u"ok"_s);
        m_wine->clearLog();
        chooseInMenu(u"down down down down return"_s); // "open"
        QCOMPARE(logged(u"tray menu-item "_s), QStringList{u"open"_s});
        QVERIFY(!logged(u"window "_s).contains(u"resumed"_s));

        QVERIFY(drive(u"window_manager"_s, u"show"_s));
        QVERIFY(drive(u"window_manager"_s, u"focus"_s));
        QCOMPARE(ask(u"wait-visible 1 %1"_s.arg(kWaitMs)), u"ok"_s);
        QCOMPARE(ask(u"foreground"_s), u"main"_s);
        const QStringList window = logged(u"window "_s);
        QCOMPARE(window.count(u"resumed"_s), 1);
        QVERIFY(window.contains(u"show 1"_s) && window.contains(u"focus 1"_s));
    }

    // Shown again, a window minimised before it was hidden comes back restored.
    void showRestoresAMinimisedWindow() {
        QCOMPARE(ask(u"minimize"_s), u"ok"_s);
        QCOMPARE(ask(u"iconic"_s), u"1"_s);
        QVERIFY(drive(u"window_manager"_s, u"hide"_s));
        QCOMPARE(ask(u"wait-visible 0 %1"_s.arg(kWaitMs)), u"ok"_s);
        QVERIFY(drive(u"window_manager"_s, u"show"_s));
        QCOMPARE(ask(u"wait-visible 1 %1"_s.arg(kWaitMs)), u"ok"_s);
        QCOMPARE(ask(u"iconic"_s), u"0"_s);
    }

    // Activated while still minimised (a click on its taskbar button): the return counts once
    // the window is restored, not before.
    void activatedMinimisedResumesWhenRestored() {
        QCOMPARE(ask(u"minimize"_s), u"ok"_s);
        QCOMPARE(ask(u"iconic"_s), u"1"_s);
        m_wine->clearLog();
        QCOMPARE(ask(u"send 0x0006 0x10001"_s), u"ok"_s); // WM_ACTIVATE, WA_ACTIVE, minimised
        QVERIFY(!logged(u"window "_s).contains(u"resumed"_s));
        QVERIFY(drive(u"window_manager"_s, u"show"_s));
        QCOMPARE(ask(u"iconic"_s), u"0"_s);
        QCOMPARE(logged(u"window "_s).count(u"resumed"_s), 1);
    }

    // What the program stores, another program of the same user reads, and the other way round;
    // a value past the credential limit goes to the DPAPI-protected place instead.
    void secretsAcrossProcesses_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("place");
        const QString umlauts = QString(1280, u'ü'); // 2560 bytes of UTF-8
        QTest::newRow("a token") << u"eyJhbGciOiJIUzI1NiJ9.e30.c2lnbmF0dXJl"_s << u"credential"_s;
        QTest::newRow("any script") << u"Zürich 東京 الرياض 🏔"_s << u"credential"_s;
        QTest::newRow("exactly the credential limit") << umlauts << u"credential"_s;
        QTest::newRow("one byte past it") << u'a' + umlauts << u"protected"_s;
        QTest::newRow("far past it") << QString(6000, u'€') << u"protected"_s;
    }
    void secretsAcrossProcesses() {
        QFETCH(QString, value);
        QFETCH(QString, place);
        m_wine->clearLog();
        QVERIFY(drive(u"secure_storage"_s, u"write accessToken "_s + value));
        QCOMPARE(logged(u"secure_storage write "_s), QStringList{u"ok"_s});
        QCOMPARE(ask(u"secret-place accessToken"_s), place);
        QCOMPARE(ask(u"secret-read accessToken"_s), u"value "_s + value);

        QCOMPARE(ask(u"secret-remove accessToken"_s), u"ok"_s);
        QCOMPARE(ask(u"secret-place accessToken"_s), u"none"_s);
        QVERIFY(drive(u"secure_storage"_s, u"read accessToken"_s));
        QCOMPARE(logged(u"secure_storage read "_s), QStringList{u"none"_s});
    }

    // A key lives in one place: rewriting it in the other clears the first.
    void aValueMovesBetweenPlaces_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("place");
        const QString large = QString(3000, u'k');
        QTest::newRow("large, then small") << large << u"small"_s << u"credential"_s;
        QTest::newRow("small, then large") << u"small"_s << large << u"protected"_s;
    }
    void aValueMovesBetweenPlaces() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, place);
        QCOMPARE(ask(u"secret-write wgPrivateKey "_s + first), u"ok"_s);
        m_wine->clearLog();
        QVERIFY(drive(u"secure_storage"_s, u"write wgPrivateKey "_s + second));
        QVERIFY(drive(u"secure_storage"_s, u"read wgPrivateKey"_s));
        QCOMPARE(logged(u"secure_storage "_s),
                 QStringList({u"write ok"_s, u"read value "_s + second}));
        QCOMPARE(ask(u"secret-place wgPrivateKey"_s), place);
        QCOMPARE(ask(u"secret-remove wgPrivateKey"_s), u"ok"_s);
    }

    void missingEntriesAndBadKeys() {
        m_wine->clearLog();
        QVERIFY(drive(u"secure_storage"_s, u"read deviceId"_s));
        QVERIFY(drive(u"secure_storage"_s, u"remove deviceId"_s));
        QVERIFY(drive(u"secure_storage"_s, u"write "_s + QString(300, u'k') + u" value"_s));
        QCOMPARE(logged(u"secure_storage "_s),
                 QStringList({u"read none"_s, u"remove ok"_s, u"write error bad-key 0"_s}));
    }

    // Windows refuses a credential blob past 2,560 bytes (Wine does not): the store says so
    // itself, clearly, instead of relying on the system.
    void credentialLimit_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("answer");
        QTest::newRow("at the limit") << 2560 << u"ok"_s;
        QTest::newRow("past it") << 2561 << u"error too-large 0"_s;
    }
    void credentialLimit() {
        QFETCH(int, size);
        QFETCH(QString, answer);
        QCOMPARE(ask(u"credential-write limitProbe %1"_s.arg(size)), answer);
        QCOMPARE(ask(u"secret-remove limitProbe"_s), u"ok"_s);
    }

    // A protected value decrypts only under its own key: copied under another, it fails to read
    // instead of passing for that key's value.
    void protectedValueIsBoundToItsKey() {
        const QString large = QString(4000, u's');
        QCOMPARE(ask(u"secret-write refreshToken "_s + large), u"ok"_s);
        QCOMPARE(ask(u"protected-copy refreshToken accessToken"_s), u"ok"_s);
        const QString copied = ask(u"secret-read accessToken"_s);
        QVERIFY2(copied.startsWith(u"error unprotect "_s), qPrintable(copied.left(80)));
        QCOMPARE(ask(u"secret-read refreshToken"_s), u"value "_s + large);
        QCOMPARE(ask(u"secret-remove refreshToken"_s), u"ok"_s);
        QCOMPARE(ask(u"secret-remove accessToken"_s), u"ok"_s);
    }

    // What reaches the browser: fully percent-encoded, so that no command line in between
    // splits or drops part of it.
    void webPagesReachTheBrowserEncoded_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("opened");
        QTest::newRow("plain") << u"https://tolvane.invalid/terms"_s
                               << u"https://tolvane.invalid/terms"_s;
        QTest::newRow("scheme in capitals")
            << u"HTTPS://tolvane.invalid/privacy"_s << u"https://tolvane.invalid/privacy"_s;
        QTest::newRow("blanks, quotes, non-ASCII")
            << u"https://tolvane.invalid/a b/ü?q=\"x\"&r=東"_s
            << u"https://tolvane.invalid/a%20b/%C3%BC?q=%22x%22&r=%E6%9D%B1"_s;
        QTest::newRow("already encoded") << u"https://tolvane.invalid/a%20b?c=%C3%BC#top"_s
                                         << u"https://tolvane.invalid/a%20b?c=%C3%BC#top"_s;
        QTest::newRow("a stray percent and an emoji")
            << u"https://tolvane.invalid/100%/🏔"_s
            << u"https://tolvane.invalid/100%25/%F0%9F%8F%94"_s;
    }
    void webPagesReachTheBrowserEncoded() {
        QFETCH(QString, url);
        QFETCH(QString, opened);
        const qsizetype before = openedPages().size();
        m_wine->clearLog();
        QVERIFY(drive(u"url_launcher"_s, u"open "_s + url));
        QCOMPARE(logged(u"url_launcher open "_s), QStringList{u"1"_s});
        QTRY_COMPARE_WITH_TIMEOUT(openedPages().size(), before + 1, kWaitMs);
        QCOMPARE(openedPages().constLast(), opened);
    }

    // Nothing but https with a host reaches the shell, which would start local handlers.
    void otherAddressesAreRefused() {
        const qsizetype before = openedPages().size();
        m_wine->clearLog();
        for (const QString& url :
             {u"http://tolvane.invalid/terms"_s, u"file:///C:/windows/win.ini"_s,
              u"https:///terms"_s, u"https://:443/terms"_s, u"mailto:a@tolvane.invalid"_s,
              u"tolvane://connect"_s, u"C:\\windows\\notepad.exe"_s})
            QVERIFY(drive(u"url_launcher"_s, u"open "_s + url));
        QCOMPARE(logged(u"url_launcher open "_s), QStringList(7, u"0"_s));
        // Had any gone to the shell, it would be written down before this one.
        QVERIFY(drive(u"url_launcher"_s, u"open https://tolvane.invalid/after"_s));
        QTRY_COMPARE_WITH_TIMEOUT(openedPages().size(), before + 1, kWaitMs);
        QCOMPARE(openedPages().constLast(), u"https://tolvane.invalid/after"_s);
    }

    // Last: the quit command removes the icon, then the window, and the program ends with 0.
    void quitRemovesTheIconThenEnds() {
        QCOMPARE(ask(u"tray-wait-icons 1 %1"_s.arg(kWaitMs)), u"ok"_s);
        QVERIFY(drive(u"tray"_s, u"destroy"_s));
        QCOMPARE(ask(u"tray-wait-icons 0 %1"_s.arg(kWaitMs)), u"ok"_s);
        m_wine->clearLog();
        QVERIFY(drive(u"tray"_s, u"icon "_s + kIdle)); // nothing after destroy
        QCOMPARE(logged(u"tray icon "_s), QStringList{u"done"_s});
        QCOMPARE(ask(u"tray-icons"_s), u"0"_s);

        QVERIFY(drive(u"window_manager"_s, u"destroy"_s));
        QVERIFY(m_program->waitForFinished(kWaitMs));
        QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_program->exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestWindowsPlugins)
#include "tst_windows_plugins.moc"
