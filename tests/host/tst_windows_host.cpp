// The Windows host program, cross-built with mingw-w64, run under Wine against a stand-in engine
// and stand-in plug-ins that log what the program asks of them.

#include "wine_session.h"

#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 15000;

// The index of the first log line starting with prefix at or after from, or -1.
qsizetype indexOf(const QStringList& log, const QString& prefix, qsizetype from = 0) {
    for (qsizetype i = from; i < log.size(); ++i) {
        if (log.at(i).startsWith(prefix))
            return i;
    }
    return -1;
}

QStringList linesStartingWith(const QStringList& log, const QString& prefix) {
    QStringList lines;
    for (const QString& line : log) {
        if (line.startsWith(prefix))
            lines << line;
    }
    return lines;
}

QProcessEnvironment environmentWith(const QString& name, const QString& value) {
    QProcessEnvironment environment;
    environment.insert(name, value);
    return environment;
}

} // namespace

class TestWindowsHost : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<WineSession> m_wine;

    // Starts the program and waits until its window is shown.
    std::unique_ptr<QProcess> startShown(const QStringList& arguments = {},
                                         const QProcessEnvironment& extra = {}) {
        m_wine->clearLog();
        auto program = m_wine->startProgram(arguments, extra);
        if (m_wine->ask(u"wait-window %1"_s.arg(kWaitMs)) != u"ok"_s ||
            m_wine->ask(u"wait-visible 1 %1"_s.arg(kWaitMs)) != u"ok"_s) {
            WineSession::stop(*program);
            return nullptr;
        }
        return program;
    }

    // Closes the window (no plug-in holds the close button) and expects a clean exit.
    static void closeAndExpectExit(WineSession& wine, QProcess& program) {
        QCOMPARE(wine.ask(u"post 0x10"_s), u"ok"_s); // WM_CLOSE
        QVERIFY(program.waitForFinished(kWaitMs));
        QCOMPARE(program.exitCode(), 0);
    }

private Q_SLOTS:
    void initTestCase() {
        m_wine = std::make_unique<WineSession>(QStringLiteral(TOLVANE_WINDOWS_BIN));
        QString error;
        QVERIFY2(m_wine->start(&error), qPrintable(error));
    }

    void cleanupTestCase() { m_wine.reset(); }

    // Engine, plug-ins in their fixed order, the view attached, then the window shown only by
    // the first frame; the arguments arrive as UTF-8, in order, without the program path.
    void startsInOrderAndShowsWithFirstFrame() {
        auto program = startShown({u"Zürich"_s, u"東京"_s, u""_s, u"--flag=a b"_s});
        QVERIFY(program);
        const QStringList log = m_wine->log();
        // The engine is made with the client area's size.
        const QStringList client = m_wine->ask(u"client-and-child"_s).split(u' ');
        QCOMPARE(client.size(), 4);
        const QString create = u"create %1 %2"_s.arg(client.at(0), client.at(1));

        QCOMPARE(
            linesStartingWith(log, u"arg "_s),
            QStringList({u"arg [Zürich]"_s, u"arg [東京]"_s, u"arg []"_s, u"arg [--flag=a b]"_s}));
        const QString data = m_wine->programPath().section(u'\\', 0, -2) + u"\\data\\"_s;
        QVERIFY(log.contains(u"app "_s + data + u"app.dll"_s));
        QVERIFY(log.contains(u"assets "_s + data + u"assets"_s));
        QVERIFY(log.contains(u"icu "_s + data + u"icudtl.dat"_s));

        // The real plug-ins say so when their entry point publishes their core; the stand-ins
        // (no Windows build yet) log the registrar they were given. Each gets its own registrar
        // just before it is called, and the window plug-in hooks into the main window's messages.
        const QList<std::pair<QString, QString>> plugins{
            {u"push_core"_s, u"register push_core registrar=push_core view=1"_s},
            {u"secure_storage"_s, u"published secure_storage"_s},
            {u"screen_info"_s, u"register screen_info registrar=screen_info view=1"_s},
            {u"tray"_s, u"published tray"_s},
            {u"url_launcher"_s, u"published url_launcher"_s},
            {u"window_manager"_s, u"add top-level handler window_manager"_s},
            {u"window_manager"_s, u"published window_manager"_s},
            {u"wireguard_tunnel"_s, u"published wireguard_tunnel"_s},
            {u"package_info"_s, u"published package_info"_s}};
        QStringList registrations;
        for (const QString& line : log) {
            if (line.startsWith(u"register "_s) || line.startsWith(u"published "_s))
                registrations << line;
        }
        QStringList expected;
        qsizetype step = 0;
        QString previous;
        for (const auto& [name, line] : plugins) {
            if (line.startsWith(u"register "_s) || line.startsWith(u"published "_s))
                expected << line;
            if (name != std::exchange(previous, name)) {
                step = indexOf(log, u"get registrar "_s + name, step);
                QVERIFY2(step >= 0, qPrintable(name + u" got no registrar"_s));
            }
            step = indexOf(log, line, step);
            QVERIFY2(step >= 0, qPrintable(line + u" missing or out of order"_s));
        }
        QCOMPARE(registrations, expected);

        // The whole start-up, each step after the one before. "top-level shown" is logged while
        // the window is being shown, so it is in the log before the probe sees the window.
        qsizetype at = 0;
        for (const QString& step :
             {create, u"register push_core"_s, u"published package_info"_s, u"get view window"_s,
              u"view focused"_s, u"set next-frame callback"_s, u"force redraw"_s,
              u"frame 1 top-level-visible=0"_s, u"top-level shown"_s}) {
            const qsizetype next = indexOf(log, step, at);
            QVERIFY2(next >= 0,
                     qPrintable(step + u" missing or out of order in:\n"_s + log.join(u'\n')));
            at = next;
        }
        QCOMPARE(linesStartingWith(log, u"top-level shown"_s).size(), 1);
        closeAndExpectExit(*m_wine, *program);
    }

    void messageHandling() {
        auto program = startShown();
        QVERIFY(program);

        // A move to a monitor with another DPI: exactly the rectangle the system suggests.
        QCOMPARE(m_wine->ask(u"dpi-change 100 50 1500 900"_s), u"ok"_s);
        QCOMPARE(m_wine->ask(u"rect"_s), u"100 50 1500 900"_s);

        // The view fills the client area after every resize.
        for (const QString& size : {u"800 600"_s, u"1024 500"_s}) {
            QCOMPARE(m_wine->ask(u"set-size "_s + size), u"ok"_s);
            const QStringList sizes = m_wine->ask(u"client-and-child"_s).split(u' ');
            QCOMPARE(sizes.size(), 4);
            QCOMPARE(sizes.mid(2), sizes.mid(0, 2));
        }

        // A font change reaches the engine's handler first, then makes it reload the fonts.
        QCOMPARE(m_wine->ask(u"send 0x1d"_s), u"ok"_s); // WM_FONTCHANGE
        const QStringList log = m_wine->log();
        const qsizetype seen = indexOf(log, u"top-level message 0x001d"_s);
        QVERIFY(seen >= 0);
        QVERIFY(indexOf(log, u"reload system fonts"_s, seen) > seen);
        closeAndExpectExit(*m_wine, *program);
    }

    // The window plug-in holds the close button while the application asks it to: the close
    // request reaches it through the host, and only its destroy ends the program.
    void closeAndQuit_data() {
        QTest::addColumn<bool>("preventClose");
        QTest::newRow("the application holds the close button") << true;
        QTest::newRow("plain close") << false;
    }
    void closeAndQuit() {
        QFETCH(bool, preventClose);
        auto program = startShown();
        QVERIFY(program);
        if (preventClose)
            QCOMPARE(m_wine->ask(u"driver window_manager prevent-close 1"_s), u"ok"_s);
        QCOMPARE(m_wine->ask(u"post 0x10"_s), u"ok"_s); // WM_CLOSE
        if (!preventClose) {
            QVERIFY(program->waitForFinished(kWaitMs));
            QCOMPARE(program->exitCode(), 0);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            m_wine->log().contains(u"window close-requested prevent-close=1"_s), kWaitMs);
        // Nothing closed: what follows is the application's choice (it hides the window).
        QVERIFY(!program->waitForFinished(500));
        QCOMPARE(m_wine->ask(u"wait-visible 1 0"_s), u"ok"_s);
        QCOMPARE(m_wine->ask(u"driver window_manager hide"_s), u"ok"_s);
        QCOMPARE(m_wine->ask(u"wait-visible 0 %1"_s.arg(kWaitMs)), u"ok"_s);

        // The quit command: the window goes, the engine is released, the program ends with 0.
        QCOMPARE(m_wine->ask(u"driver window_manager destroy"_s), u"ok"_s);
        QVERIFY(program->waitForFinished(kWaitMs));
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
        const QStringList log = m_wine->log();
        QVERIFY(log.contains(u"window destroy 1"_s));
        QVERIFY(indexOf(log, u"destroy"_s, indexOf(log, u"window destroy 1"_s)) > 0);
    }

    void engineFailure_data() {
        QTest::addColumn<QString>("failure");
        QTest::newRow("no engine") << u"engine"_s;
        QTest::newRow("engine without a view") << u"view"_s;
    }
    void engineFailure() {
        QFETCH(QString, failure);
        m_wine->clearLog();
        auto program =
            m_wine->startProgram({}, environmentWith(u"TOLVANE_STAND_IN_FAIL"_s, failure));
        QVERIFY(program->waitForFinished(kWaitMs));
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 1);
        QVERIFY(QString::fromUtf8(program->readAllStandardError())
                    .contains(u"Failed to create view controller."_s));
        const QStringList log = m_wine->log();
        QCOMPARE(linesStartingWith(log, u"create "_s).size(), 1);
        QVERIFY(!log.contains(u"top-level shown"_s));
        QVERIFY(linesStartingWith(log, u"register "_s).isEmpty());
        if (failure == u"view"_s)
            QVERIFY(log.contains(u"destroy"_s)); // the half-made engine is shut down
    }

    // The dark title bar follows AppsUseLightTheme at start and when the colourisation changes.
    void titleBarTheme_data() {
        QTest::addColumn<QString>("atStart");
        QTest::addColumn<QStringList>("expectedAtStart");
        QTest::addColumn<QString>("switchedTo");
        QTest::addColumn<QString>("expectedAfterSwitch");
        const QString dark = u"dwm attribute 20 = 1"_s;
        const QString light = u"dwm attribute 20 = 0"_s;
        QTest::newRow("dark app mode") << u"0"_s << QStringList{dark} << u"1"_s << light;
        QTest::newRow("light app mode") << u"1"_s << QStringList{light} << u"0"_s << dark;
        QTest::newRow("setting missing") << u"none"_s << QStringList{} << u"0"_s << dark;
    }
    void titleBarTheme() {
        QFETCH(QString, atStart);
        QFETCH(QStringList, expectedAtStart);
        QFETCH(QString, switchedTo);
        QFETCH(QString, expectedAfterSwitch);
        QCOMPARE(m_wine->ask(u"theme "_s + atStart), u"ok"_s);
        auto program = startShown();
        QVERIFY(program);
        QCOMPARE(linesStartingWith(m_wine->log(), u"dwm "_s), expectedAtStart);

        QCOMPARE(m_wine->ask(u"theme "_s + switchedTo), u"ok"_s);
        QCOMPARE(m_wine->ask(u"send 0x320"_s), u"ok"_s); // WM_DWMCOLORIZATIONCOLORCHANGED
        QCOMPARE(linesStartingWith(m_wine->log(), u"dwm "_s),
                 expectedAtStart + QStringList{expectedAfterSwitch});
        closeAndExpectExit(*m_wine, *program);
    }

    // Read back from the built executable, as Windows and the settings screen read them.
    void resources() {
        const QString exe = m_wine->programPath();
        QCOMPARE(m_wine->ask(u"version "_s + exe),
                 u"tolvanevpn|tolvanevpn|tolvanevpn|tolvanevpn.exe|1.0.3+2|1.0.3+2|1.0.3|2"_s);
        const QString manifest = m_wine->ask(u"manifest "_s + exe);
        QVERIFY2(manifest.contains(u"level=\"requireAdministrator\""_s), qPrintable(manifest));
        QVERIFY(manifest.contains(u">PerMonitorV2</dpiAwareness>"_s));
        QVERIFY(
            manifest.contains(u"<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"_s));
        const QStringList iconSizes = m_wine->ask(u"icon "_s + exe).split(u' ');
        for (const QString& size : {u"16"_s, u"32"_s, u"48"_s, u"256"_s})
            QVERIFY2(iconSizes.contains(size), qPrintable(iconSizes.join(u' ')));
    }

    // Last: it changes the prefix's DPI.
    void geometry_data() {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QString>("rect");
        QTest::newRow("100 %") << 96 << u"10 10 1280 720"_s;
        QTest::newRow("150 %") << 144 << u"15 15 1920 1080"_s;
    }
    void geometry() {
        QFETCH(int, dpi);
        QFETCH(QString, rect);
        QCOMPARE(m_wine->ask(u"dpi %1"_s.arg(dpi)), u"ok"_s);
        auto program = startShown();
        QVERIFY(program);
        QCOMPARE(m_wine->ask(u"rect"_s), rect);
        QVERIFY(m_wine->log().contains(u"dpi for monitor %1"_s.arg(dpi)));
        closeAndExpectExit(*m_wine, *program);
    }
};

QTEST_GUILESS_MAIN(TestWindowsHost)
#include "tst_windows_host.moc"
