// The program itself, one window per user: started with a link it follows the link; started
// again, the later start hands its link to the running one and ends with status 0, and the
// running one claims the link's click at the development service and comes back focused (from
// hidden, where a tray host keeps it). Over the session bus, and over the local socket where
// there is no session bus. Each row has its own home and runtime directory on a private desktop.

#include "e2e/cli_harness.h"
#include "support/dev_service.h"
#include "support/private_bus.h"
#include "support/process.h"
#include "support/status_notifier_host.h"
#include "support/x_client.h"
#include "support/xvfb_display.h"

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tolvane;

namespace {

const QString kTitle = u"tolvanevpn"_s;

QString clickLink(const QString& id) {
    return u"tolvanevpn://a/"_s + id;
}

// A click identifier of its own for each start of each row.
QString clickId(int start, bool onBus) {
    return u"0a1b2c3d-000%1-4000-8000-00000000000%2"_s.arg(start).arg(onBus ? 1 : 2);
}

} // namespace

class TestOneInstance : public QObject {
    Q_OBJECT

    test::XvfbDisplay m_display;
    test::PrivateBus m_bus;
    test::StatusNotifierWatcher m_watcher;
    test::DevServiceProcess m_service;
    QTemporaryDir m_serviceState;
    std::unique_ptr<test::StatusNotifierReader> m_tray;
    std::unique_ptr<test::XClient> m_x;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QProcess> m_first;
    QByteArray m_firstOutput;
    QByteArray m_diagnostics;

    const char* firstOutput() {
        if (m_first)
            m_firstOutput += m_first->readAll();
        return m_firstOutput.constData();
    }

    // What the program and the service said, for a failure message.
    const char* diagnostics() {
        m_diagnostics =
            u"program:\n"_s.toUtf8() + firstOutput() + "\nservice:\n" + m_service.output().toUtf8();
        return m_diagnostics.constData();
    }

    QProcessEnvironment environment(bool onBus) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, m_display.display());
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.remove(u"WAYLAND_DISPLAY"_s);
        environment.remove(u"XDG_CURRENT_DESKTOP"_s);
        // Without a bus at all libdbus would start one of its own.
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s,
                           onBus ? QString::fromUtf8(m_bus.address()) : u"disabled:"_s);
        environment.insert(u"HOME"_s, m_home->path());
        environment.insert(u"XDG_CONFIG_HOME"_s, m_home->filePath(u"config"_s));
        environment.insert(u"XDG_DATA_HOME"_s, m_home->filePath(u"data"_s));
        environment.insert(u"XDG_CACHE_HOME"_s, m_home->filePath(u"cache"_s));
        environment.insert(u"XDG_STATE_HOME"_s, m_home->filePath(u"state"_s));
        environment.insert(u"XDG_RUNTIME_DIR"_s, m_home->filePath(u"runtime"_s));
        environment.insert(u"TOLVANE_API_BASE_URL"_s, m_service.baseUrl);
        environment.insert(u"TOLVANE_EXTRA_CA_FILE"_s, m_service.caFile);
        environment.insert(u"TOLVANE_REPORT_FIRST_FRAME"_s, u"1"_s);
        return environment;
    }

    // The click identifiers the service was asked to claim, in order.
    QStringList claims() {
        QStringList ids;
        const test::HttpAnswer answer =
            test::httpCall(m_service.baseUrl, m_service.caFile, "GET", u"/dev/claims"_s);
        for (const QJsonValue& claim : answer.json.value(u"claims"_s).toArray())
            ids << claim.toObject().value(u"click_id"_s).toString();
        return ids;
    }

    // A later start with `arguments`, run to its end (waiting with the loop running, as the
    // tray host lives on it): its status, or -1 when it did not end in time; `output` gets what
    // it wrote.
    int laterStart(bool onBus, const QStringList& arguments, QByteArray& output,
                   qint64* elapsedMs = nullptr) {
        QProcess later;
        later.setProcessEnvironment(environment(onBus));
        later.setProcessChannelMode(QProcess::MergedChannels);
        test::endWithParent(later);
        QElapsedTimer clock;
        clock.start();
        later.start(QStringLiteral(TOLVANE_HOST_PATH), arguments);
        const bool ended =
            QTest::qWaitFor([&] { return later.state() == QProcess::NotRunning; }, 20000);
        if (elapsedMs)
            *elapsedMs = clock.elapsed();
        output = later.readAll();
        if (!ended) {
            later.kill();
            later.waitForFinished(5000);
            return -1;
        }
        return later.exitStatus() == QProcess::NormalExit ? later.exitCode() : -1;
    }

    // The X client takes the focus away from the program's window.
    void focusElsewhere(quint32 window) {
        m_x->takeFocus(window);
        QTRY_VERIFY(m_x->focusedWindow() != window);
    }

private Q_SLOTS:
    void initTestCase() {
        QString error;
        QVERIFY2(m_display.start(&error), qPrintable(error));
        QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
        QVERIFY2(m_watcher.start(m_bus.address(), &error), qPrintable(error));
        QVERIFY(m_serviceState.isValid());
        m_service.logRequests = true;
        QVERIFY(m_service.start(m_serviceState.path()));
        m_tray = std::make_unique<test::StatusNotifierReader>(QDBusConnection::connectToBus(
            QString::fromUtf8(m_bus.address()), u"one-instance-reader"_s));
        m_x = std::make_unique<test::XClient>(m_display.display());
        QVERIFY(m_x->isValid());
    }

    void cleanup() {
        if (m_first && m_first->state() != QProcess::NotRunning) {
            m_first->kill();
            m_first->waitForFinished(5000);
        }
        m_first.reset();
        m_firstOutput.clear();
        m_home.reset();
    }

    void laterStartsHandOver_data() {
        QTest::addColumn<bool>("onBus");
        QTest::newRow("session bus") << true;
        QTest::newRow("local socket, no session bus") << false;
    }
    void laterStartsHandOver() {
        QFETCH(bool, onBus);
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        QVERIFY(QDir().mkdir(m_home->filePath(u"runtime"_s)));
        QVERIFY(QFile::setPermissions(m_home->filePath(u"runtime"_s),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString first = clickId(1, onBus);
        const QString second = clickId(2, onBus);
        const QString third = clickId(3, onBus);
        const QStringList before = claims();

        // The first start, with a link: its route is where the program starts.
        m_first = std::make_unique<QProcess>();
        m_first->setProcessEnvironment(environment(onBus));
        m_first->setProcessChannelMode(QProcess::MergedChannels);
        test::endWithParent(*m_first);
        m_first->start(QStringLiteral(TOLVANE_HOST_PATH), {clickLink(first)});
        QVERIFY(m_first->waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(QByteArray(firstOutput()).contains("first-frame") ||
                                     m_first->state() == QProcess::NotRunning,
                                 30000);
        QVERIFY2(m_first->state() == QProcess::Running, firstOutput());
        QTRY_VERIFY2_WITH_TIMEOUT(claims() == before + QStringList{first}, diagnostics(), 15000);
        quint32 window = 0;
        QTRY_VERIFY((window = m_x->findWindow(kTitle, true)) != 0);

        if (onBus) {
            // With a tray host the close button only hides the window.
            QTRY_COMPARE_WITH_TIMEOUT(m_tray->registeredItems().size(), 1, 15000);
            m_x->requestClose(window);
            QTRY_VERIFY(!m_x->isViewable(window));
        }
        focusElsewhere(window);

        // A later start with a link: it ends at once, the first claims and comes forward.
        QByteArray output;
        qint64 elapsed = 0;
        QCOMPARE(laterStart(onBus, {clickLink(second)}, output, &elapsed), 0);
        qInfo("the later start handed over and ended in %lld ms", elapsed);
        QVERIFY2(!output.contains("refused"), output.constData());
        QTRY_VERIFY2_WITH_TIMEOUT(claims() == (before + QStringList{first, second}), diagnostics(),
                                  15000);
        QTRY_VERIFY(m_x->isViewable(window));
        QTRY_VERIFY2(m_x->focusedWindow() == window, firstOutput());
        QVERIFY2(m_first->state() == QProcess::Running, firstOutput());

        // A link to another route is refused in one line; the window still comes forward and
        // nothing is claimed (the last start's claim follows the second's directly).
        focusElsewhere(window);
        QCOMPARE(laterStart(onBus, {u"tolvanevpn://settings/devices"_s}, output), 0);
        QCOMPARE(output.count("refused the link"), 1);
        QTRY_VERIFY2(m_x->focusedWindow() == window, firstOutput());
        // So is a link beside another argument.
        QCOMPARE(laterStart(onBus, {clickLink(clickId(4, onBus)), u"--verbose"_s}, output), 0);
        QCOMPARE(output.count("takes one link"), 1);
        QCOMPARE(laterStart(onBus, {clickLink(third)}, output), 0);
        QTRY_VERIFY2_WITH_TIMEOUT(claims() == (before + QStringList{first, second, third}),
                                  diagnostics(), 15000);
        QVERIFY2(m_first->state() == QProcess::Running, firstOutput());
    }
};

QTEST_GUILESS_MAIN(TestOneInstance)
#include "tst_one_instance.moc"
