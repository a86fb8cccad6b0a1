// The Windows tray plug-in's Qt side against a fake core: what crosses to the core and back.

#include "windows_tray.h"

#include "support/await.h"

#include "tolvane/platform/platform_error.h"
#include "tolvane/platform/registry.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tolvane;
using platform::TrayMenuItem;
using test::await;
using windows::TrayResult;

namespace {

class FakeTrayCore : public windows::TrayCore {
public:
    windows::TrayEvents* events = nullptr;
    QStringList calls;
    std::vector<windows::TrayMenuEntry> menu;
    bool rightToLeft = false;
    TrayResult answer = TrayResult::done;
    bool* gone = nullptr; // set when the core is destroyed

    ~FakeTrayCore() override {
        if (gone)
            *gone = true;
    }
    void setEvents(windows::TrayEvents* e) override { events = e; }
    TrayResult setIcon(const std::wstring& path) override {
        calls << u"icon "_s + QString::fromStdWString(path);
        return answer;
    }
    TrayResult setToolTip(const std::wstring& text) override {
        calls << u"tooltip "_s + QString::fromStdWString(text);
        return answer;
    }
    TrayResult setMenu(const std::vector<windows::TrayMenuEntry>& entries, bool rtl) override {
        calls << u"menu"_s;
        menu = entries;
        rightToLeft = rtl;
        return answer;
    }
    TrayResult popUpMenu() override {
        calls << u"popup"_s;
        return answer;
    }
    void destroy() override { calls << u"destroy"_s; }
};

} // namespace

class TestWindowsTray : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() {
        platform::PluginRegistry::global().clear();
        QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    }

    // Texts in any script, the menu's kinds of item, and the keys of clicks come back as they
    // went: the core's strings are wide on every platform.
    void textsAndMenuCrossUnchanged() {
        auto core = std::make_unique<FakeTrayCore>();
        FakeTrayCore* fake = core.get();
        plugins::WindowsTray tray(std::move(core));
        const QString toolTip = u"TolvaneVPN: Connected · Zürich 東京 🏔"_s;
        await(tray.setIcon(u"assets/tray/win_connected.ico"_s));
        await(tray.setToolTip(toolTip));
        const QList<TrayMenuItem> items{
            {u"status"_s, toolTip, TrayMenuItem::Type::Normal, true},
            {{}, {}, TrayMenuItem::Type::Separator, true},
            {u"reconnect"_s, u"Reconnect to الرياض"_s, TrayMenuItem::Type::Normal, false}};
        await(tray.setContextMenu(items));
        QCOMPARE(fake->calls, QStringList({u"icon assets/tray/win_connected.ico"_s,
                                           u"tooltip "_s + toolTip, u"menu"_s}));
        QCOMPARE(fake->menu.size(), size_t(3));
        for (size_t i = 0; i < fake->menu.size(); ++i) {
            const auto& entry = fake->menu[i];
            const TrayMenuItem& item = items.at(qsizetype(i));
            QCOMPARE(QString::fromStdWString(entry.key), item.key);
            QCOMPARE(QString::fromStdWString(entry.label), item.label);
            QCOMPARE(entry.separator, item.type == TrayMenuItem::Type::Separator);
            QCOMPARE(entry.disabled, item.disabled);
        }

        QSignalSpy left(&tray, &platform::TrayIcon::leftButtonPressed);
        QSignalSpy right(&tray, &platform::TrayIcon::rightButtonPressed);
        QSignalSpy clicked(&tray, &platform::TrayIcon::menuItemClicked);
        fake->events->trayLeftButton();
        fake->events->trayRightButton();
        fake->events->trayMenuItem(u"reconnect·🏔"_s.toStdWString());
        QCOMPARE(left.size(), 1);
        QCOMPARE(right.size(), 1);
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(clicked.at(0).at(0).toString(), u"reconnect·🏔"_s);
    }

    void menuMirrorsWithTheLayout_data() {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::addColumn<bool>("rightToLeft");
        QTest::newRow("right to left") << Qt::RightToLeft << true;
        QTest::newRow("left to right") << Qt::LeftToRight << false;
    }
    void menuMirrorsWithTheLayout() {
        QFETCH(Qt::LayoutDirection, direction);
        QFETCH(bool, rightToLeft);
        auto core = std::make_unique<FakeTrayCore>();
        FakeTrayCore* fake = core.get();
        fake->rightToLeft = !rightToLeft;
        plugins::WindowsTray tray(std::move(core));
        QGuiApplication::setLayoutDirection(direction);
        await(tray.setContextMenu({{u"quit"_s, u"Quit"_s}}));
        QCOMPARE(fake->rightToLeft, rightToLeft);
    }

    // A refusal is a platform error with its own code; a change the taskbar did not take yet
    // is none (the core hands it over when the taskbar is back).
    void refusalsBecomePlatformErrors_data() {
        QTest::addColumn<TrayResult>("result");
        QTest::addColumn<QString>("code");
        QTest::newRow("done") << TrayResult::done << QString();
        QTest::newRow("taskbar not there") << TrayResult::shellRefused << QString();
        QTest::newRow("bad path") << TrayResult::badAssetPath << u"tray_bad_asset_path"_s;
        QTest::newRow("no icon") << TrayResult::unreadableIcon << u"tray_icon_unreadable"_s;
        QTest::newRow("system failure") << TrayResult::failed << u"tray_failed"_s;
    }
    void refusalsBecomePlatformErrors() {
        QFETCH(TrayResult, result);
        QFETCH(QString, code);
        auto core = std::make_unique<FakeTrayCore>();
        core->answer = result;
        plugins::WindowsTray tray(std::move(core));
        for (auto* call : {+[](plugins::WindowsTray& t) { await(t.setIcon(u"x.ico"_s)); },
                           +[](plugins::WindowsTray& t) { await(t.popUpContextMenu()); }}) {
            QString thrown;
            try {
                call(tray);
            } catch (const platform::PlatformError& error) {
                thrown = error.code();
            }
            QCOMPARE(thrown, code);
        }
    }

    // After destroy nothing reaches the core; the core itself goes with the facility.
    void nothingAfterDestroy() {
        bool gone = false;
        auto core = std::make_unique<FakeTrayCore>();
        FakeTrayCore* fake = core.get();
        fake->gone = &gone;
        auto tray = std::make_unique<plugins::WindowsTray>(std::move(core));
        await(tray->destroy());
        await(tray->destroy());
        await(tray->setIcon(u"assets/tray/win_idle.ico"_s));
        await(tray->setToolTip(u"x"_s));
        await(tray->setContextMenu({{u"quit"_s, u"Quit"_s}}));
        await(tray->popUpContextMenu());
        QCOMPARE(fake->calls, QStringList{u"destroy"_s});
        tray.reset();
        QVERIFY(gone);
    }

    // The Windows entry point's last step: the facility in the registry, over the core.
    void publishedUnderTheTrayName() {
        auto core = std::make_unique<FakeTrayCore>();
        FakeTrayCore* fake = core.get();
        windows::publishTray(std::move(core));
        auto* tray = platform::PluginRegistry::global().get<platform::TrayIcon>(
            QString::fromLatin1(platform::facility::tray));
        QVERIFY(tray);
        await(tray->setToolTip(u"TolvaneVPN: Not connected"_s));
        QCOMPARE(fake->calls, QStringList{u"tooltip TolvaneVPN: Not connected"_s});
        QSignalSpy left(tray, &platform::TrayIcon::leftButtonPressed);
        fake->events->trayLeftButton();
        QCOMPARE(left.size(), 1);
    }
};

QTEST_MAIN(TestWindowsTray)
#include "tst_windows_tray.moc"
