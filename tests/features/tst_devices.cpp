#include "app/router/router.h"
#include "app/router/router_provider.h"
#include "app/strings/strings.h"
#include "core/auth/auth_controller.h"
#include "core/auth/devices.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_store.h"
#include "features/devices/device_limit_screen_state.h"
#include "features/devices/device_list_state.h"
#include "features/devices/device_tile.h"
#include "features/devices/devices_screen_state.h"
#include "state/container.h"

#include "support/await.h"
#include "support/client_test.h"
#include "support/fake_package_info.h"
#include "support/fake_secure_storage.h"
#include "support/first_run.h"
#include "support/https_test_server.h"
#include "support/sign_in_session.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvane;
using namespace tolvane::test;

namespace {

const QString kDevices = u"/v1/me/devices"_s;

QJsonObject device(const QString& id, bool current = false) {
    return QJsonObject{{u"id"_s, id},
                       {u"platform"_s, u"windows"_s},
                       {u"name"_s, u"PC "_s + id},
                       {u"current"_s, current}};
}

HttpResponse deviceList(const QJsonArray& devices) {
    return HttpResponse::json(200, QJsonObject{{u"devices"_s, devices}});
}

QStringList idsOf(const QList<DeviceInfo>& devices) {
    QStringList ids;
    for (const DeviceInfo& d : devices)
        ids << d.id();
    return ids;
}

} // namespace

Q_DECLARE_METATYPE(tolvane::test::HttpResponse)
Q_DECLARE_METATYPE(tolvane::DeviceListState::Status)

// The device list, its tiles, and the two screens that remove devices, against an HTTPS service
// on loopback.
class TestDevices : public ClientTest {
    Q_OBJECT

    // Signs `userId` in with a code; without a slot when `registered` is false.
    void signIn(const QString& userId, bool registered = true) {
        QJsonObject session = signInSession(userId, false, userId + u"@example.com"_s);
        if (!registered) {
            session.insert(u"device"_s, QJsonValue::Null);
            session.insert(u"deviceLimitReached"_s, true);
        }
        m_server->route("POST", u"/v1/auth/otp/verify"_s,
                        [session](const HttpRequest&) { return HttpResponse::json(200, session); });
        await(auth().verifyOtp(userId + u"@example.com"_s, u"123456"_s));
    }

    void serveDevices(const HttpResponse& response) {
        m_server->route("GET", kDevices, [response](const HttpRequest&) { return response; });
    }

    // The requests to the device endpoints, in order, as "METHOD path".
    QStringList deviceRequests() const {
        QStringList out;
        for (const HttpRequest& r : m_server->requests()) {
            if (r.path.startsWith(kDevices))
                out << QString::fromLatin1(r.method) + u' ' + r.path;
        }
        return out;
    }

    static bool settled(const DeviceListState& list) {
        return list.status() != DeviceListState::Status::Loading;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(setUpService()); }

    void init() {
        FakePackageInfo::install();
        freshInstallPastFirstRun();
        m_server->clearRoutes();
        m_server->route("POST", u"/v1/auth/logout"_s,
                        [](const HttpRequest&) { return HttpResponse::empty(); });
        QVERIFY(startSignedOut());
    }

    void cleanup() { stopClient(); }

    // --- the list ------------------------------------------------------------------------------

    void listAnswer_data() {
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<DeviceListState::Status>("status");
        QTest::addColumn<QStringList>("ids");
        using S = DeviceListState::Status;
        const QJsonArray mixed{17, u"phone"_s, device(u"a"_s), device(u"b"_s, true)};
        QTest::newRow("a number, a text and two objects")
            << deviceList(mixed) << S::Ready << QStringList{u"a"_s, u"b"_s};
        QTest::newRow("no devices member")
            << HttpResponse::json(200, QJsonObject{}) << S::Ready << QStringList{};
        QTest::newRow("devices null")
            << HttpResponse::json(200, QJsonObject{{u"devices"_s, QJsonValue::Null}}) << S::Ready
            << QStringList{};
        QTest::newRow("devices a text")
            << HttpResponse::json(200, QJsonObject{{u"devices"_s, u"a, b"_s}}) << S::Failed
            << QStringList{};
        QTest::newRow("a device without id")
            << deviceList({device(u"a"_s), QJsonObject{{u"platform"_s, u"ios"_s}}}) << S::Failed
            << QStringList{};
        QTest::newRow("service error")
            << HttpResponse::error(503, u"server_unavailable"_s) << S::Failed << QStringList{};
    }
    void listAnswer() {
        QFETCH(HttpResponse, answer);
        QFETCH(DeviceListState::Status, status);
        QFETCH(QStringList, ids);

        signIn(u"u1"_s);
        serveDevices(answer);
        DeviceListState list(*m_container);
        QCOMPARE(list.status(), DeviceListState::Status::Loading);
        QTRY_VERIFY(settled(list));
        QCOMPARE(list.status(), status);
        QCOMPARE(idsOf(list.devices()), ids);
        QCOMPARE(list.tiles().size(), ids.size());
    }

    // Retry after a failure shows the spinner again, then the list.
    void retryAfterFailure() {
        signIn(u"u1"_s);
        serveDevices(HttpResponse::error(500, u"internal_error"_s));
        DeviceListState list(*m_container);
        QTRY_COMPARE(list.status(), DeviceListState::Status::Failed);

        serveDevices(deviceList({device(u"a"_s)}));
        list.retry();
        QCOMPARE(list.status(), DeviceListState::Status::Loading);
        QTRY_COMPARE(list.status(), DeviceListState::Status::Ready);
        QCOMPARE(idsOf(list.devices()), QStringList{u"a"_s});
        QCOMPARE(m_server->count("GET", kDevices), 2);
    }

    // Another account never sees the list of the one before, not even while its own loads.
    void accountChangeDropsTheList() {
        signIn(u"u1"_s);
        serveDevices(deviceList({device(u"a1"_s, true), device(u"a2"_s)}));
        DeviceListState list(*m_container);
        QTRY_COMPARE(list.status(), DeviceListState::Status::Ready);
        QCOMPARE(idsOf(list.devices()), (QStringList{u"a1"_s, u"a2"_s}));

        await(auth().logout());
        QVERIFY(idsOf(list.devices()).isEmpty());

        serveDevices(deviceList({device(u"b1"_s, true)}).after(300ms));
        signIn(u"u2"_s);
        QCOMPARE(list.status(), DeviceListState::Status::Loading);
        QVERIFY(list.tiles().isEmpty());
        QTRY_COMPARE(list.status(), DeviceListState::Status::Ready);
        QCOMPARE(idsOf(list.devices()), QStringList{u"b1"_s});
    }

    void tileTexts_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("name"); // null: absent
        QTest::addColumn<QString>("version");
        QTest::addColumn<QDateTime>("lastSeen"); // invalid: absent
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");

        const QString none;
        const QDateTime seen(QDate(2026, 3, 7), QTime(9, 5));
        const QString seenText = u"Mar 7, 2026 09:05"_s;
        // clang-format off
        QTest::newRow("iOS, everything")     << u"ios"_s << u"Anna's iPhone"_s << u"2.1.0"_s << seen
            << u"phone_iphone"_s << u"Anna's iPhone"_s << u"v2.1.0 · "_s + seenText;
        QTest::newRow("Android, no version") << u"android"_s << u"Pixel"_s << none << seen
            << u"phone_android"_s << u"Pixel"_s << seenText;
        QTest::newRow("Mac, never seen")     << u"macos"_s << u"MacBook"_s << u"1.0"_s << QDateTime()
            << u"laptop_mac"_s << u"MacBook"_s << u"v1.0 · "_s;
        QTest::newRow("Windows, no name")    << u"windows"_s << none << u"1.0.3"_s << seen
            << u"laptop_windows"_s << u"windows"_s << u"v1.0.3 · "_s + seenText;
        QTest::newRow("Linux, bare")         << u"linux"_s << none << none << QDateTime()
            << u"devices"_s << u"linux"_s << QString();
        QTest::newRow("platform in capitals") << u"IOS"_s << u"Old phone"_s << none << QDateTime()
            << u"devices"_s << u"Old phone"_s << QString();
        // clang-format on
    }
    void tileTexts() {
        QFETCH(QString, platform);
        QFETCH(QString, name);
        QFETCH(QString, version);
        QFETCH(QDateTime, lastSeen);
        QFETCH(QString, icon);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);

        const auto optional = [](const QString& s) {
            return s.isNull() ? std::nullopt : std::optional<QString>(s);
        };
        const DeviceInfo info(u"d"_s, platform, optional(name), optional(version),
                              lastSeen.isValid() ? std::optional(lastSeen) : std::nullopt);
        QCOMPARE(DeviceTileText::icon(info.platform()), icon);
        QCOMPARE(DeviceTileText::title(info), title);
        QCOMPARE(DeviceTileText::subtitle(info), subtitle);
    }

    // --- removal from the settings --------------------------------------------------------------

    // A device id goes into the path as one segment: nothing in it reaches another endpoint.
    void removalPathKeepsTheIdInOneSegment_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QByteArray>("target"); // empty: refused before sending
        QTest::newRow("plain") << u"dev_1:x"_s << "/v1/me/devices/dev_1%3Ax"_ba;
        QTest::newRow("slash") << u"a/b"_s << "/v1/me/devices/a%2Fb"_ba;
        QTest::newRow("query and fragment") << u"x?y#z"_s << "/v1/me/devices/x%3Fy%23z"_ba;
        QTest::newRow("percent") << u"50%2F"_s << "/v1/me/devices/50%252F"_ba;
        QTest::newRow("climbing") << u"../../me"_s << "/v1/me/devices/..%2F..%2Fme"_ba;
        QTest::newRow("dot-dot") << u".."_s << QByteArray();
        QTest::newRow("dot") << u"."_s << QByteArray();
        QTest::newRow("empty") << QString() << QByteArray();
    }
    void removalPathKeepsTheIdInOneSegment() {
        QFETCH(QString, id);
        QFETCH(QByteArray, target);

        signIn(u"u1"_s);
        m_server->clearRequests();
        DevicesScreenState screen(*m_container);
        QSignalSpy messages(&screen, &DevicesScreenState::message);
        await(screen.removeAndReload(id));

        const QList<HttpRequest> requests = m_server->requests();
        if (target.isEmpty()) {
            QCOMPARE(requests.size(), 0);
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages.first().first().toString(), Str::genericError());
            return;
        }
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().method, "DELETE"_ba);
        QCOMPARE(requests.first().target, target);
        QCOMPARE(requests.first().path, kDevices + u'/' + id);
    }

    void devicesScreenRemoval_data() {
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<bool>("removed");
        QTest::newRow("removed") << HttpResponse::empty() << true;
        QTest::newRow("unknown device") << HttpResponse::error(404, u"not_found"_s) << false;
        QTest::newRow("service error") << HttpResponse::error(503, u"error"_s) << false;
    }
    void devicesScreenRemoval() {
        QFETCH(HttpResponse, answer);
        QFETCH(bool, removed);

        signIn(u"u1"_s);
        serveDevices(deviceList({device(u"a"_s, true), device(u"b"_s)}));
        m_server->route("DELETE", kDevices + u"/b"_s,
                        [answer](const HttpRequest&) { return answer; });
        DeviceListState list(*m_container);
        QTRY_COMPARE(list.status(), DeviceListState::Status::Ready);
        if (removed)
            serveDevices(deviceList({device(u"a"_s, true)}));
        m_server->clearRequests();

        DevicesScreenState screen(*m_container);
        QSignalSpy messages(&screen, &DevicesScreenState::message);
        await(screen.removeAndReload(u"b"_s));
        if (removed) {
            QTRY_COMPARE(idsOf(list.devices()), QStringList{u"a"_s});
            QCOMPARE(deviceRequests(),
                     (QStringList{u"DELETE /v1/me/devices/b"_s, u"GET /v1/me/devices"_s}));
            QCOMPARE(messages.size(), 0);
        } else {
            QCOMPARE(deviceRequests(), QStringList{u"DELETE /v1/me/devices/b"_s});
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages.first().first().toString(), Str::genericError());
            QCOMPARE(idsOf(list.devices()), (QStringList{u"a"_s, u"b"_s}));
        }
    }

    // --- the device-limit screen ----------------------------------------------------------------

    // Removing a device: the removal, the list's reload, then the slot request; a granted slot
    // leaves the screen for home without the screen navigating.
    void limitRemovalThenSlot() {
        signIn(u"u1"_s, false);
        QCOMPARE(router().location(), u"/device-limit"_s);
        serveDevices(deviceList({device(u"a"_s), device(u"b"_s)}));
        DeviceListState list(*m_container);
        QTRY_COMPARE(list.status(), DeviceListState::Status::Ready);
        m_server->route("DELETE", kDevices + u"/b"_s,
                        [](const HttpRequest&) { return HttpResponse::empty(); });
        m_server->route("POST", kDevices, [](const HttpRequest&) {
            return HttpResponse::json(200, signInSession(u"u1"_s, false, u"u1@example.com"_s));
        });
        m_server->clearRequests();

        DeviceLimitScreenState screen(*m_container);
        QSignalSpy messages(&screen, &DeviceLimitScreenState::message);
        await(screen.removeAndReload(u"b"_s));
        QCOMPARE(deviceRequests(),
                 (QStringList{u"DELETE /v1/me/devices/b"_s, u"GET /v1/me/devices"_s,
                              u"POST /v1/me/devices"_s}));
        QCOMPARE(router().location(), u"/home"_s);
        QCOMPARE(messages.size(), 0);
    }

    // While a slot request or a removal runs, every other action is refused.
    void limitBusyRefusesEverything_data() {
        QTest::addColumn<bool>("startWithRemoval");
        QTest::newRow("slot request running") << false;
        QTest::newRow("removal running") << true;
    }
    void limitBusyRefusesEverything() {
        QFETCH(bool, startWithRemoval);

        signIn(u"u1"_s, false);
        serveDevices(deviceList({device(u"a"_s), device(u"b"_s)}));
        m_server->route("DELETE", kDevices + u"/b"_s,
                        [](const HttpRequest&) { return HttpResponse::empty().after(200ms); });
        m_server->route("POST", kDevices, [](const HttpRequest&) {
            return HttpResponse::error(403, u"device_limit_reached"_s).after(200ms);
        });
        DeviceLimitScreenState screen(*m_container);
        QVERIFY(!screen.busy());

        auto running =
            startWithRemoval ? screen.removeAndReload(u"b"_s) : screen.attachThisDevice();
        QVERIFY(screen.busy());
        screen.tryAgain();
        screen.remove(u"a"_s);
        screen.signOut();
        await(std::move(running));
        QVERIFY(!screen.busy());
        QCoreApplication::processEvents();

        QCOMPARE(m_server->count("POST", kDevices), 1);
        QCOMPARE(m_server->count("DELETE", kDevices + u"/a"_s), 0);
        QCOMPARE(m_server->count("DELETE", kDevices + u"/b"_s), startWithRemoval ? 1 : 0);
        QCOMPARE(m_server->count("POST", u"/v1/auth/logout"_s), 0);
        QCOMPARE(router().location(), u"/device-limit"_s);
    }

    void limitSlotRefused_data() {
        QTest::addColumn<HttpResponse>("answer");
        QTest::addColumn<QString>("shown");
        QTest::newRow("still full")
            << HttpResponse::error(403, u"device_limit_reached"_s) << Str::deviceLimitStillFull();
        QTest::newRow("too many accounts")
            << HttpResponse::error(403, u"too_many_accounts"_s) << Str::tooManyAccounts();
        QTest::newRow("other error")
            << HttpResponse::error(503, u"server_unavailable"_s) << Str::genericError();
    }
    void limitSlotRefused() {
        QFETCH(HttpResponse, answer);
        QFETCH(QString, shown);

        signIn(u"u1"_s, false);
        serveDevices(deviceList({device(u"a"_s)}));
        DeviceListState list(*m_container);
        QTRY_COMPARE(list.status(), DeviceListState::Status::Ready);
        m_server->route("POST", kDevices, [answer](const HttpRequest&) { return answer; });
        m_server->clearRequests();

        DeviceLimitScreenState screen(*m_container);
        QSignalSpy messages(&screen, &DeviceLimitScreenState::message);
        await(screen.attachThisDevice());
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), shown);
        QTRY_COMPARE(deviceRequests(),
                     (QStringList{u"POST /v1/me/devices"_s, u"GET /v1/me/devices"_s}));
        QVERIFY(!screen.busy());
        QCOMPARE(router().location(), u"/device-limit"_s);
    }

    // A refused removal asks for nothing more: no reload, no slot request.
    void limitRemovalRefused() {
        signIn(u"u1"_s, false);
        serveDevices(deviceList({device(u"a"_s)}));
        DeviceListState list(*m_container);
        QTRY_COMPARE(list.status(), DeviceListState::Status::Ready);
        m_server->clearRequests();

        DeviceLimitScreenState screen(*m_container);
        QSignalSpy messages(&screen, &DeviceLimitScreenState::message);
        await(screen.removeAndReload(u"gone"_s));
        QCOMPARE(deviceRequests(), QStringList{u"DELETE /v1/me/devices/gone"_s});
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), Str::genericError());
        QVERIFY(!screen.busy());
    }
};

QTEST_MAIN(TestDevices)
#include "tst_devices.moc"
