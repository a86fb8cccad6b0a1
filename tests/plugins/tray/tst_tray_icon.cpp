#include "system_tray.h"

#include "support/await.h"
#include "support/private_session.h"
#include "support/status_notifier_host.h"

#include "tolvane/platform/platform_error.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

using namespace Qt::StringLiterals;
using namespace tolvane;
using platform::TrayMenuItem;
using test::await;

namespace {

const QString kBinDir = QStringLiteral(TOLVANE_BIN_DIR);
const QString kIdle = u"assets/tray/win_idle.ico"_s;
const QString kConnected = u"assets/tray/win_connected.ico"_s;

TrayMenuItem item(const QString& key, const QString& label, bool disabled = false) {
    return {key, label, TrayMenuItem::Type::Normal, disabled};
}
TrayMenuItem separator() {
    return {{}, {}, TrayMenuItem::Type::Separator, true};
}

} // namespace

// One tray icon for the whole run, as in the program: a second one would be a second item.
class TestTrayIcon : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_root; // the program's directory: assets/ inside, and a readable icon beside it
    std::unique_ptr<plugins::SystemTray> m_tray;
    test::StatusNotifierReader m_host;
    QString m_item;

    // Replaces the menu and waits until the host reads `firstLabel` at the top of it.
    QList<test::TrayMenuEntry> setMenu(const QList<TrayMenuItem>& items) {
        await(m_tray->setContextMenu(items));
        QList<test::TrayMenuEntry> seen;
        const bool arrived = QTest::qWaitFor([&] {
            seen = m_host.menu(m_item);
            return !seen.isEmpty() && seen.first().label == items.first().label;
        });
        return arrived ? seen : QList<test::TrayMenuEntry>{};
    }

private Q_SLOTS:
    void initTestCase() {
        // The icons as the build puts them beside the program, plus one that is no image.
        QVERIFY(m_dir.isValid());
        m_root = m_dir.filePath(u"program"_s);
        QVERIFY(QDir(m_root).mkpath(u"assets/tray"_s));
        for (const QString& icon : {kIdle, kConnected})
            QVERIFY(QFile::copy(kBinDir + u'/' + icon, m_root + u'/' + icon));
        QFile broken(m_root + u"/assets/tray/broken.ico"_s);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not an icon at all");
        broken.close();
        QVERIFY(QFile::copy(kBinDir + u'/' + kConnected, m_dir.filePath(u"outside.ico"_s)));

        m_tray = std::make_unique<plugins::SystemTray>(m_root);
        await(m_tray->setIcon(kIdle));
        await(m_tray->setToolTip(u"TolvaneVPN: Not connected"_s));
        QTRY_COMPARE(m_host.registeredItems().size(), 1);
        m_item = m_host.registeredItems().constFirst();
    }

    // The three icons reach the program's asset directory and Qt reads them at tray sizes.
    void installedIconsRead_data() {
        QTest::addColumn<QString>("icon");
        for (const char* state : {"connected", "connecting", "idle"})
            QTest::newRow(state) << u"assets/tray/win_%1.ico"_s.arg(QLatin1String(state));
    }
    void installedIconsRead() {
        QFETCH(QString, icon);
        const QIcon read(kBinDir + u'/' + icon);
        for (const int size : {16, 32}) {
            const QPixmap pixmap = read.pixmap(size);
            QVERIFY2(!pixmap.isNull(), qPrintable(u"no %1 px image"_s.arg(size)));
            QCOMPARE(pixmap.width(), size);
        }
    }

    void hostSeesToolTipAndIcon() {
        QCOMPARE(m_host.toolTipTitle(m_item), u"TolvaneVPN: Not connected"_s);
        const QImage idle = test::iconFileImage(m_root + u'/' + kIdle, 32);
        QVERIFY(!idle.isNull());
        QCOMPARE(test::pixmapOfSize(m_host.iconPixmaps(m_item), 32), idle);

        await(m_tray->setIcon(kConnected));
        await(m_tray->setToolTip(u"TolvaneVPN: Connected · Berlin"_s));
        const QImage connected = test::iconFileImage(m_root + u'/' + kConnected, 32);
        QTRY_COMPARE(test::pixmapOfSize(m_host.iconPixmaps(m_item), 32), connected);
        QCOMPARE(m_host.toolTipTitle(m_item), u"TolvaneVPN: Connected · Berlin"_s);
        // Still the one item: changing the icon never registers it again.
        QCOMPARE(m_host.registeredItems(), QStringList{m_item});
    }

    void unreadableIconIsRefused_data() {
        QTest::addColumn<QString>("assetPath");
        QTest::newRow("missing") << u"assets/tray/win_missing.ico"_s;
        QTest::newRow("not an image") << u"assets/tray/broken.ico"_s;
        // A readable icon, but outside the program's directory.
        QTest::newRow("leaving the directory") << u"assets/../../outside.ico"_s;
        QTest::newRow("absolute") << m_root + u'/' + kIdle;
        QTest::newRow("empty") << QString();
    }
    void unreadableIconIsRefused() {
        QFETCH(QString, assetPath);
        await(m_tray->setIcon(kIdle));
        const QImage before = test::pixmapOfSize(m_host.iconPixmaps(m_item), 32);
        QVERIFY_THROWS_EXCEPTION(platform::PlatformError, await(m_tray->setIcon(assetPath)));
        // The icon shown stays as it was.
        QCOMPARE(test::pixmapOfSize(m_host.iconPixmaps(m_item), 32), before);
    }

    void hostSeesMenuAndClicksReachTheListener() {
        const QList<test::TrayMenuEntry> menu = setMenu({
            item(u"status"_s, u"Not connected"_s, true),
            separator(),
            item(u"quick_connect"_s, u"Quick connect"_s),
            item(u"choose"_s, u"Choose location"_s),
            separator(),
            item(u"open"_s, u"Open TolvaneVPN"_s),
            separator(),
            item(u"quit"_s, u"Quit"_s),
        });
        QStringList seen;
        for (const auto& entry : menu) {
            seen.append(entry.separator ? u"---"_s
                                        : entry.label + (entry.enabled ? u""_s : u" (disabled)"_s));
        }
        QCOMPARE(seen, (QStringList{u"Not connected (disabled)"_s, u"---"_s, u"Quick connect"_s,
                                    u"Choose location"_s, u"---"_s, u"Open TolvaneVPN"_s, u"---"_s,
                                    u"Quit"_s}));

        QSignalSpy clicked(m_tray.get(), &platform::TrayIcon::menuItemClicked);
        // The disabled status entry first: it must not arrive, and the open entry's click,
        // sent after it, shows that it had its chance.
        QVERIFY(m_host.clickMenuEntry(m_item, test::entryId(menu, u"Not connected"_s)));
        QVERIFY(m_host.clickMenuEntry(m_item, test::entryId(menu, u"Open TolvaneVPN"_s)));
        QTRY_COMPARE(clicked.size(), 1);
        QCOMPARE(clicked.first().first().toString(), u"open"_s);
        QVERIFY(m_host.clickMenuEntry(m_item, test::entryId(menu, u"Quit"_s)));
        QTRY_COMPARE(clicked.size(), 2);
        QCOMPARE(clicked.last().first().toString(), u"quit"_s);
    }

    // A city or any other outside text in the hover text and the menu shows as written: neither
    // taken for markup (Qt guesses so for tooltips, as may a host built on Qt) nor for an access
    // key marker.
    void outsideTextShowsAsWritten_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("bold") << u"<b>bold</b>"_s;
        QTest::newRow("an image") << u"<img src=\"http://127.0.0.1:9/x\">"_s;
        QTest::newRow("an escaped tag") << u"&lt;b&gt;"_s;
        QTest::newRow("an ampersand") << u"Bosnia & Herzegovina"_s;
        QTest::newRow("two ampersands") << u"A && B"_s;
    }
    void outsideTextShowsAsWritten() {
        QFETCH(QString, text);
        const QString tip = u"TolvaneVPN: Connected · "_s + text;
        await(m_tray->setToolTip(tip));
        // Whatever keeps it from being read as markup shows nothing of itself (word joiners).
        QTRY_COMPARE(m_host.toolTipTitle(m_item).remove(QChar(0x2060)), tip);
        const QString title = m_host.toolTipTitle(m_item);
        QVERIFY2(!Qt::mightBeRichText(title), qPrintable(title));

        const QString label = u"Reconnect to "_s + text;
        const QList<test::TrayMenuEntry> menu =
            setMenu({item(u"title"_s, u"TolvaneVPN"_s, true), item(u"status"_s, tip, true),
                     item(u"reconnect"_s, label)});
        QCOMPARE(menu.size(), 3);
        // Qt's own D-Bus menu (QDBusMenuItem::convertMnemonic) turns only the first doubled '&'
        // of a label back into one; QMenu, and the D-Bus menu of KDE's platform theme, turn all.
        for (const int entry : {1, 2}) {
            if (text.count(u'&') > 1)
                QEXPECT_FAIL("", "Qt's D-Bus menu shows a second '&' doubled", Continue);
            QCOMPARE(test::shownLabel(menu.at(entry).label), entry == 1 ? tip : label);
        }
        // The panel's click still names the entry.
        QSignalSpy clicked(m_tray.get(), &platform::TrayIcon::menuItemClicked);
        QVERIFY(m_host.clickMenuEntry(m_item, menu.at(2).id));
        QTRY_COMPARE(clicked.size(), 1);
        QCOMPARE(clicked.first().first().toString(), u"reconnect"_s);
        await(m_tray->setToolTip(u"TolvaneVPN: Not connected"_s));
    }

    void replacedMenuIgnoresOldEntries() {
        const auto idle =
            setMenu({item(u"status"_s, u"Not connected"_s, true),
                     item(u"quick_connect"_s, u"Quick connect"_s), item(u"quit"_s, u"Quit"_s)});
        QVERIFY(!idle.isEmpty());
        const auto active =
            setMenu({item(u"status"_s, u"Connecting…"_s, true),
                     item(u"disconnect"_s, u"Disconnect"_s), item(u"quit"_s, u"Quit"_s)});
        QCOMPARE(active.size(), 3);
        QCOMPARE(active.at(1).label, u"Disconnect"_s);

        QSignalSpy clicked(m_tray.get(), &platform::TrayIcon::menuItemClicked);
        // Whatever answers for the old ids, they name no item of the current menu.
        m_host.clickMenuEntry(m_item, test::entryId(idle, u"Quick connect"_s));
        m_host.clickMenuEntry(m_item, test::entryId(idle, u"Quit"_s));
        QVERIFY(m_host.clickMenuEntry(m_item, test::entryId(active, u"Disconnect"_s)));
        QTRY_COMPARE(clicked.size(), 1);
        QCOMPARE(clicked.first().first().toString(), u"disconnect"_s);
    }

    // The host's left click (Activate) and right click (ContextMenu) on the icon.
    void iconClicksReachTheListener() {
        QSignalSpy left(m_tray.get(), &platform::TrayIcon::leftButtonPressed);
        QSignalSpy right(m_tray.get(), &platform::TrayIcon::rightButtonPressed);
        QVERIFY2(m_host.activate(m_item), qPrintable(m_host.lastError()));
        QTRY_COMPARE(left.size(), 1);
        QVERIFY2(m_host.contextMenu(m_item), qPrintable(m_host.lastError()));
        QTRY_COMPARE(right.size(), 1);
        QCOMPARE(left.size(), 1);

        // The application answers a right click by popping the menu up at the pointer.
        await(m_tray->popUpContextMenu());
        QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
        QApplication::activePopupWidget()->close();
    }

    // Last: destroy removes the item, once, and nothing brings it back.
    void destroyUnregistersTheItem() {
        QSignalSpy unregistered(this, &TestTrayIcon::itemUnregistered);
        QVERIFY(QDBusConnection::sessionBus().connect(
            QString::fromLatin1(test::StatusNotifierWatcher::kService),
            QString::fromLatin1(test::StatusNotifierWatcher::kPath),
            QString::fromLatin1(test::StatusNotifierWatcher::kService),
            u"StatusNotifierItemUnregistered"_s, this, SIGNAL(itemUnregistered(QString))));
        await(m_tray->destroy());
        QTRY_COMPARE(unregistered.size(), 1);
        QCOMPARE(unregistered.first().first().toString(), m_item);
        QCOMPARE(m_host.registeredItems(), QStringList());

        await(m_tray->setIcon(kIdle));
        await(m_tray->setToolTip(u"TolvaneVPN: Not connected"_s));
        await(m_tray->setContextMenu({item(u"quit"_s, u"Quit"_s)}));
        await(m_tray->popUpContextMenu());
        QCOMPARE(m_host.registeredItems(), QStringList());
        QCOMPARE(unregistered.size(), 1);
    }

Q_SIGNALS:
    void itemUnregistered(const QString& item);
};

int main(int argc, char** argv) {
    if (const int status = test::runInPrivateSession(argc, argv, {.trayHost = true}); status >= 0)
        return status;
    QApplication app(argc, argv);
    TestTrayIcon test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tray_icon.moc"
