#include "app/router/router.h"
#include "app/router/router_provider.h"
#include "app/theme/theme.h"
#include "core/auth/auth_controller.h"
#include "core/locations/locations_providers.h"
#include "core/storage/preferences.h"
#include "core/storage/secure_store.h"
#include "core/vpn/vpn_controller.h"
#include "features/locations/location_list_model.h"
#include "features/locations/location_tiles.h"
#include "features/locations/locations_screen_state.h"
#include "state/container.h"

#include "support/await.h"
#include "support/blackhole_listener.h"
#include "support/client_test.h"
#include "support/fake_secure_storage.h"
#include "support/https_test_server.h"
#include "support/sign_in_session.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvane;
using namespace tolvane::test;

namespace {

const QString kLocations = u"/v1/locations"_s;
const QString kSession = u"/v1/vpn/session"_s;

VpnLocation place(const QString& id, const QString& country, const QString& city, qint64 online = 2,
                  bool full = false) {
    return VpnLocation(id, id.left(2).toUpper(), country, city, online, full);
}

// Five locations: New York is the quickest; Frankfurt is offline with a stale lower figure.
const QList<VpnLocation>& world() {
    static const QList<VpnLocation> list{
        place(u"nl-ams"_s, u"Netherlands"_s, u"Amsterdam"_s),
        place(u"de-fra"_s, u"Germany"_s, u"Frankfurt"_s, 0),
        place(u"us-nyc"_s, u"United States"_s, u"New York"_s),
        place(u"gb-ncl"_s, u"United Kingdom"_s, u"Newcastle"_s),
        place(u"jp-tyo"_s, u"Japan"_s, u"Tokyo"_s, 2, true),
    };
    return list;
}
const LatencyMap worldLatency{
    {u"nl-ams"_s, 40}, {u"de-fra"_s, 5}, {u"us-nyc"_s, 25}, {u"gb-ncl"_s, 70}};

QStringList ids(const QList<LocationTile>& tiles) {
    QStringList out;
    for (const LocationTile& tile : tiles)
        out << tile.location.id();
    return out;
}

QStringList modelIds(const QAbstractItemModel& model) {
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.index(row, 0).data(LocationListModel::LocationIdRole).toString();
    return out;
}

QList<LocationTile> tilesFor(const QStringList& idList) {
    QList<LocationTile> tiles;
    for (const QString& id : idList)
        tiles.append(LocationTile{place(id, u"Country"_s, id)});
    return tiles;
}

QJsonObject locationJson(const QString& id, const QString& city, int online,
                         std::optional<quint16> pingPort) {
    QJsonObject json{{u"id"_s, id},
                     {u"countryCode"_s, id.left(2).toUpper()},
                     {u"countryName"_s, u"Country "_s + id},
                     {u"city"_s, city},
                     {u"serversOnline"_s, online}};
    if (pingPort) {
        json.insert(u"pingIp"_s, u"127.0.0.1"_s);
        json.insert(u"pingPort"_s, *pingPort);
    }
    return json;
}

} // namespace

Q_DECLARE_METATYPE(tolvane::VpnPhase)

class TestLocationsScreen : public ClientTest {
    Q_OBJECT

    QStringList m_events; // session requests in the order they arrived

    void answerLocations(const QJsonArray& list) {
        m_server->route("GET", kLocations, [list](const HttpRequest&) {
            return HttpResponse::json(200, QJsonObject{{u"locations"_s, list}});
        });
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(setUpService());
        connect(m_server, &HttpsTestServer::requestReceived, this, [this](const HttpRequest& r) {
            if (r.path == kSession)
                m_events << QString::fromLatin1(r.method) + u' ' +
                                r.json().value(u"locationId"_s).toString();
        });
    }

    void init() {
        FakeSecureStorage::install();
        openPreferences()->clear();
        m_server->clearRoutes();
        m_server->clearRequests();
        m_events.clear();
        startClient();
    }

    void cleanup() { stopClient(); }

    void latencyColours_data() {
        QTest::addColumn<int>("ms");
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("0") << 0 << Brand::protectedGreen;
        QTest::newRow("89") << 89 << Brand::protectedGreen;
        QTest::newRow("90") << 90 << QRgb(0xFFF0B429);
        QTest::newRow("179") << 179 << QRgb(0xFFF0B429);
        QTest::newRow("180") << 180 << Brand::notProtectedRed;
    }
    void latencyColours() {
        QFETCH(int, ms);
        QFETCH(QRgb, colour);
        QCOMPARE(latencyColor(ms).rgba(), colour);

        LocationListModel model;
        LocationTile tile{place(u"nl-ams"_s, u"Netherlands"_s, u"Amsterdam"_s), ms};
        model.setTiles({tile});
        const QModelIndex index = model.index(0);
        QCOMPARE(index.data(LocationListModel::LatencyTextRole).toString(), u"%1 ms"_s.arg(ms));
        QCOMPARE(index.data(LocationListModel::LatencyColorRole).value<QColor>().rgba(), colour);
    }

    // Searching by what the user types, and where the quickest badge goes.
    void searchAndQuickest_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("badge"); // the one tile with the quickest badge, or none

        QTest::newRow("everything; offline never marked")
            << QString()
            << QStringList{u"us-nyc"_s, u"nl-ams"_s, u"gb-ncl"_s, u"jp-tyo"_s, u"de-fra"_s}
            << u"us-nyc"_s;
        QTest::newRow("capitals") << u"NEW"_s << QStringList{u"us-nyc"_s, u"gb-ncl"_s}
                                  << u"us-nyc"_s;
        QTest::newRow("not trimmed") << u"new "_s << QStringList{u"us-nyc"_s} << u"us-nyc"_s;
        QTest::newRow("country name")
            << u"united"_s << QStringList{u"us-nyc"_s, u"gb-ncl"_s} << u"us-nyc"_s;
        QTest::newRow("quickest hidden: the mark does not move")
            << u"Kingdom"_s << QStringList{u"gb-ncl"_s} << QString();
        QTest::newRow("offline only") << u"frank"_s << QStringList{u"de-fra"_s} << QString();
        QTest::newRow("no match") << u"zz"_s << QStringList{} << QString();
    }
    void searchAndQuickest() {
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        QFETCH(QString, badge);

        const QList<LocationTile> tiles =
            locationTiles(world(), worldLatency, LocationsScreenState::searchQuery(typed), {});
        QCOMPARE(ids(tiles), shown);
        QStringList marked;
        for (const LocationTile& tile : tiles) {
            if (tile.quickest)
                marked << tile.location.id();
        }
        QCOMPARE(marked, badge.isEmpty() ? QStringList{} : QStringList{badge});
    }

    // The model's steps from one list to the next keep every view's indexes right.
    void modelTransitions_data() {
        QTest::addColumn<QStringList>("from");
        QTest::addColumn<QStringList>("to");
        QTest::addColumn<bool>("reset");

        QTest::newRow("sorted anew")
            << QStringList{u"a"_s, u"b"_s, u"c"_s} << QStringList{u"c"_s, u"a"_s, u"b"_s} << false;
        QTest::newRow("runs removed") << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}
                                      << QStringList{u"a"_s, u"d"_s} << false;
        QTest::newRow("runs inserted")
            << QStringList{u"b"_s, u"d"_s} << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}
            << false;
        QTest::newRow("removed, sorted and inserted at once")
            << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s}
            << QStringList{u"d"_s, u"x"_s, u"b"_s, u"y"_s} << false;
        QTest::newRow("to nothing") << QStringList{u"a"_s, u"b"_s} << QStringList{} << false;
        QTest::newRow("a repeated id is shown anew")
            << QStringList{u"a"_s, u"b"_s} << QStringList{u"b"_s, u"b"_s} << true;
    }
    void modelTransitions() {
        QFETCH(QStringList, from);
        QFETCH(QStringList, to);
        QFETCH(bool, reset);

        LocationListModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setTiles(tilesFor(from));
        QPersistentModelIndex followed; // a kept row that a view holds on to
        for (int row = 0; row < from.size() && !reset; ++row) {
            if (to.contains(from.at(row)))
                followed = model.index(row);
        }
        const QString followedId = followed.data(LocationListModel::LocationIdRole).toString();
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

        model.setTiles(tilesFor(to));
        QCOMPARE(modelIds(model), to);
        QCOMPARE(resets.size(), reset ? 1 : 0);
        if (!followedId.isEmpty())
            QCOMPARE(followed.data(LocationListModel::LocationIdRole).toString(), followedId);
    }

    // The screen over the real providers: loading, the list in service order until the
    // measurements arrive, then sorted by them; search and selection on top. The tester watches
    // from before the first row.
    void screenFollowsTheProviders() {
        QTcpServer fast;
        QVERIFY(fast.listen(QHostAddress::LocalHost));
        answerLocations(QJsonArray{
            locationJson(u"off"_s, u"Offline City"_s, 0, fast.serverPort()),
            locationJson(u"silent"_s, u"Refusing City"_s, 3, refusingPort()),
            locationJson(u"fast"_s, u"Fast City"_s, 3, fast.serverPort()),
            locationJson(u"noping"_s, u"Unprobed City"_s, 3, std::nullopt),
        });
        LocationsScreenState screen(*m_container);
        QAbstractItemModelTester tester(screen.tiles(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(screen.body(), LocationsScreenState::Body::Loading);

        QTRY_COMPARE(screen.body(), LocationsScreenState::Body::List);
        QTRY_COMPARE(m_container->read(latencyProvider).kind(),
                     state::AsyncValue<LatencyMap>::Kind::Data);
        const QStringList sorted{u"fast"_s, u"silent"_s, u"noping"_s, u"off"_s};
        QCOMPARE(modelIds(*screen.tiles()), sorted);
        const QModelIndex fastRow = screen.tiles()->index(0);
        QVERIFY(fastRow.data(LocationListModel::QuickestRole).toBool());
        QVERIFY(fastRow.data(LocationListModel::LatencyTextRole).toString().endsWith(u" ms"_s));
        const QModelIndex offRow = screen.tiles()->index(3);
        QVERIFY(!offRow.data(LocationListModel::OnlineRole).toBool());
        QVERIFY(offRow.data(LocationListModel::LatencyTextRole).toString().isEmpty());

        screen.setSearchText(u"CITY"_s);
        QCOMPARE(modelIds(*screen.tiles()), sorted);
        screen.setSearchText(u"UnPro"_s);
        QCOMPARE(screen.query(), u"unpro"_s);
        QCOMPARE(modelIds(*screen.tiles()), (QStringList{u"noping"_s}));
        screen.setSearchText(u"nowhere"_s);
        QCOMPARE(screen.body(), LocationsScreenState::Body::Empty);
        screen.setSearchText(QString());
        QCOMPARE(modelIds(*screen.tiles()), sorted);

        m_container->set(selectedLocationProvider,
                         std::optional(m_container->read(locationsProvider).value().at(1)));
        QCOMPARE(screen.tiles()->index(1).data(LocationListModel::SelectedRole).toBool(), true);
        QCOMPARE(screen.tiles()->index(0).data(LocationListModel::SelectedRole).toBool(), false);
    }

    void failedFetchThenRetry() {
        m_server->route("GET", kLocations,
                        [](const HttpRequest&) { return HttpResponse::error(503, u"down"_s); });
        LocationsScreenState screen(*m_container);
        QTRY_COMPARE(screen.body(), LocationsScreenState::Body::Failed);
        QCOMPARE(screen.tiles()->rowCount(), 0);

        answerLocations(QJsonArray{locationJson(u"a"_s, u"Alpha"_s, 1, std::nullopt)});
        screen.retry();
        QCOMPARE(screen.body(), LocationsScreenState::Body::Loading);
        QTRY_COMPARE(screen.body(), LocationsScreenState::Body::List);
        QCOMPARE(modelIds(*screen.tiles()), QStringList{u"a"_s});
        QCOMPARE(m_server->count("GET", kLocations), 2);
    }

    // A pick selects and closes the screen; only while a tunnel is up or coming up does it
    // move the tunnel: the release first, then the new session, with the failure of the new one
    // left in the controller's state.
    void pick_data() {
        QTest::addColumn<VpnPhase>("phase");
        QTest::addColumn<bool>("moves");
        QTest::newRow("connected") << VpnPhase::Connected << true;
        QTest::newRow("connecting") << VpnPhase::Connecting << true;
        QTest::newRow("disconnected") << VpnPhase::Disconnected << false;
        QTest::newRow("error") << VpnPhase::Error << false;
    }
    void pick() {
        QFETCH(VpnPhase, phase);
        QFETCH(bool, moves);

        await(SecureStore::instance().setOnboardingDone());
        await(SecureStore::instance().setPrivacyNoticeAccepted());
        m_server->route("POST", u"/v1/auth/guest"_s, [](const HttpRequest&) {
            return HttpResponse::json(200, signInSession(u"g1"_s, true));
        });
        m_server->route("DELETE", kSession,
                        [](const HttpRequest&) { return HttpResponse::empty(); });
        m_server->route("POST", kSession, [](const HttpRequest&) {
            return HttpResponse::error(503, u"server_full"_s);
        });
        await(m_container->notifier(authControllerProvider).continueAsGuest());
        router().navigate(u"/home"_s);
        router().push(u"/locations"_s);
        QCOMPARE(router().locations(), (QStringList{u"/home"_s, u"/locations"_s}));

        const VpnLocation before = place(u"nl-ams"_s, u"Netherlands"_s, u"Amsterdam"_s);
        const VpnLocation picked = place(u"jp-tyo"_s, u"Japan"_s, u"Tokyo"_s);
        VpnController& controller = m_container->notifier(vpnControllerProvider);
        controller.setState(VpnState(phase, before));
        QList<VpnPhase> phases;
        state::Subscription watch =
            m_container->listen(vpnControllerProvider, [&](const VpnState&, const VpnState& next) {
                phases << next.phase();
            });

        auto screen = std::make_unique<LocationsScreenState>(*m_container);
        auto picking = screen->pickLocation(picked);
        screen.reset(); // the screen goes with the pop; the move carries on without it
        await(std::move(picking));

        QCOMPARE(m_container->read(selectedLocationProvider)->id(), picked.id());
        QCOMPARE(router().locations(), QStringList{u"/home"_s});
        if (!moves) {
            QCOMPARE(m_events, QStringList{});
            QCOMPARE(phases, QList<VpnPhase>{});
            return;
        }
        QCOMPARE(m_events, (QStringList{u"DELETE "_s, u"POST "_s + picked.id()}));
        QCOMPARE(phases, (QList<VpnPhase>{VpnPhase::Disconnecting, VpnPhase::Disconnected,
                                          VpnPhase::Connecting, VpnPhase::Error}));
        const VpnState after = m_container->read(vpnControllerProvider);
        QCOMPARE(after.error(), std::optional<QString>(u"server_full"_s));
        QCOMPARE(after.location()->id(), picked.id());
    }
};

QTEST_MAIN(TestLocationsScreen)
#include "tst_locations_screen.moc"
