#include "shell_harness.h"

#include "app/router/router_provider.h"
#include "app/strings/strings.h"
#include "core/auth/auth_controller.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_store.h"
#include "e2e/cli_harness.h"
#include "support/await.h"
#include "support/dev_service.h"
#include "support/fake_package_info.h"
#include "support/fake_secure_storage.h"
#include "support/first_run.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tolvane;
using namespace tolvane::test;

// The account's devices in the real shell against the development service: removing another
// device from the settings, and the device-limit screen of a full account (the service holds 5
// devices per account).
class TestUiDevices : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    DevServiceProcess m_service;

    HttpAnswer call(const QByteArray& verb, const QString& path, const QJsonObject& body = {}) {
        return httpCall(m_service.baseUrl, m_service.caFile, verb, path,
                        body.isEmpty() ? QByteArray()
                                       : QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

    QString mailedCode(const QString& email) {
        return call("GET", u"/dev/otp?email="_s + email).json.value(u"code"_s).toString();
    }

    // Another installation signs in to `email` and takes one of the account's slots.
    bool signInElsewhere(const QString& email, const QString& deviceId) {
        if (call("POST", u"/v1/auth/otp/request"_s, {{u"email"_s, email}}).status != 204)
            return false;
        const QJsonObject device{{u"platform"_s, u"ios"_s},
                                 {u"name"_s, u"Phone "_s + deviceId},
                                 {u"appVersion"_s, u"2.4.1"_s},
                                 {u"deviceId"_s, deviceId}};
        const HttpAnswer answer = call("POST", u"/v1/auth/otp/verify"_s,
                                       {{u"email"_s, email},
                                        {u"code"_s, mailedCode(email)},
                                        {u"device"_s, device},
                                        {u"allowDeviceless"_s, false}});
        return answer.status == 200;
    }

    // This installation signs in with the code the service mailed.
    void signIn(UiApp& app, const QString& email) {
        AuthController& auth = app.container->notifier(authControllerProvider);
        await(auth.requestOtp(email));
        await(auth.verifyOtp(email, mailedCode(email)));
    }

    // The items under `item` in the scene; a list's rows are not its QObject children.
    static void collectItems(QQuickItem* item, QList<QQuickItem*>& items) {
        for (QQuickItem* child : item->childItems()) {
            items << child;
            collectItems(child, items);
        }
    }

    static QQuickItem* tile(QQuickItem* screen, const QString& deviceId) {
        QList<QQuickItem*> items;
        collectItems(screen, items);
        for (QQuickItem* item : items) {
            if (item->objectName() == u"deviceTile:"_s + deviceId)
                return item;
        }
        return nullptr;
    }

    static QStringList tileNames(QQuickItem* screen) {
        QStringList names;
        QList<QQuickItem*> items;
        collectItems(screen, items);
        for (QQuickItem* item : items) {
            if (item->objectName().startsWith(u"deviceTile:"_s) && item->isVisible())
                names << item->objectName().mid(11);
        }
        names.sort();
        return names;
    }

    // The remove button inside the tile of `deviceId`.
    static QQuickItem* removeButton(UiApp& app, const QString& deviceId) {
        QQuickItem* found = tile(app.currentScreen(), deviceId);
        return found ? found->findChild<QQuickItem*>(u"removeButton"_s) : nullptr;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_service.start(m_dir.filePath(u"state"_s)));
        qputenv("HOME", m_dir.filePath(u"home"_s).toUtf8());
        qunsetenv("XDG_DATA_HOME");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           m_dir.filePath(u"config"_s));
        qputenv("TOLVANE_API_BASE_URL", m_service.baseUrl.toUtf8());
        qputenv("TOLVANE_EXTRA_CA_FILE", m_service.caFile.toUtf8());
        Str::setPreferredLanguagesSource([] { return QStringList{u"en-US"_s}; });
    }

    void init() {
        QCOMPARE(call("POST", u"/dev/reset"_s).status, 204);
        FakePackageInfo::install();
        freshInstallPastFirstRun();
    }

    // From home to the settings, on to the devices, and another device removed there.
    void removeAnotherDeviceFromSettings() {
        QVERIFY(signInElsewhere(u"a@example.com"_s, u"phone-1"_s));
        UiApp app;
        QVERIFY(app.reach(u"authScreen"_s));
        signIn(app, u"a@example.com"_s);
        QTRY_COMPARE(app.container->read(routerProvider).location(), u"/home"_s);
        QVERIFY(QTest::qWaitForWindowExposed(app.window));

        QTRY_COMPARE(app.currentScreenName(), u"homeScreen"_s);
        app.click(app.find(u"settingsButton"_s));
        QTRY_COMPARE(app.currentScreenName(), u"settingsScreen"_s);
        app.click(app.find(u"manageDevicesRow"_s));
        QTRY_COMPARE(app.currentScreenName(), u"devicesScreen"_s);

        QTRY_COMPARE(tileNames(app.currentScreen()).size(), 2);
        QVERIFY(tileNames(app.currentScreen()).contains(u"phone-1"_s));
        const QString mine = await(SecureStore::instance().deviceId()).value_or(QString());
        QVERIFY(tileNames(app.currentScreen()).contains(mine));
        QVERIFY(UiApp::shown(
            tile(app.currentScreen(), mine)->findChild<QQuickItem*>(u"thisDeviceBadge"_s)));
        QVERIFY(!UiApp::shown(removeButton(app, mine)));

        app.click(removeButton(app, u"phone-1"_s));
        QTRY_COMPARE(tileNames(app.currentScreen()), QStringList{mine});
        QCOMPARE(app.currentScreenName(), u"devicesScreen"_s);
    }

    // A sign-in on a full account lands on the device-limit screen; removing one device there
    // takes its slot and leads home.
    void fullAccountFreesASlot() {
        for (int i = 1; i <= 5; ++i)
            QVERIFY(signInElsewhere(u"full@example.com"_s, u"phone-%1"_s.arg(i)));
        UiApp app;
        QVERIFY(app.reach(u"authScreen"_s));
        signIn(app, u"full@example.com"_s);
        QTRY_COMPARE(app.currentScreenName(), u"deviceLimitScreen"_s);
        QVERIFY(QTest::qWaitForWindowExposed(app.window));
        QTRY_COMPARE(tileNames(app.currentScreen()).size(), 5);
        QVERIFY(app.find(u"signOutButton"_s)->isEnabled());

        app.click(removeButton(app, u"phone-3"_s));
        QTRY_COMPARE(app.container->read(routerProvider).location(), u"/home"_s);
        const AuthState state = app.container->read(authControllerProvider);
        QVERIFY(loggedIn(state) && loggedIn(state)->deviceRegistered);
    }
};

QTEST_MAIN(TestUiDevices)
#include "tst_ui_devices.moc"
