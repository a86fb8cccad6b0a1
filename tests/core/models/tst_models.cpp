#include "core/models/models.h"

#include <QJsonDocument>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;
using tolvane::DeviceInfo;
using tolvane::TypeError;
using tolvane::User;
using tolvane::VpnLocation;
using tolvane::VpnSessionConfig;

namespace {

QJsonObject obj(const QByteArray& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        qFatal("bad test JSON: %s", text.constData());
    return doc.object();
}

QString flagOf(char32_t a, char32_t b) {
    const char32_t points[2] = {a, b};
    return QString::fromUcs4(points, 2);
}

const QString globe = QString::fromUcs4(U"\U0001F310", 1);

} // namespace

class TestModels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void locationFields_data();
    void locationFields();
    void locationTypeErrors_data();
    void locationTypeErrors();
    void flagEmoji_data();
    void flagEmoji();
    void locationJsonText_data();
    void locationJsonText();
    void sessionConfig_data();
    void sessionConfig();
    void sessionTypeErrors_data();
    void sessionTypeErrors();
    void sessionListsCheckedWhenUsed();
    void sessionToLocation_data();
    void sessionToLocation();
    void user_data();
    void user();
    void userCopyWith();
    void device_data();
    void device();
    void factoriesAsFunctionValues();
};

void TestModels::locationFields_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("countryCode");
    QTest::addColumn<QString>("countryName");
    QTest::addColumn<QString>("city");
    QTest::addColumn<qint64>("serversOnline");
    QTest::addColumn<bool>("atCapacity");
    QTest::addColumn<QVariant>("pingIp"); // invalid = none
    QTest::addColumn<qint64>("pingPort");
    QTest::addColumn<QString>("label");

    QTest::newRow("only id") << QByteArray(R"({"id":"x"})") << u"US"_s << QString() << QString()
                             << qint64(0) << false << QVariant() << qint64(51821) << u", "_s;
    QTest::newRow("nulls are absent")
        << QByteArray(R"({"id":"x","countryCode":null,"countryName":null,"city":null,)"
                      R"("serversOnline":null,"atCapacity":null,"pingIp":null,"pingPort":null})")
        << u"US"_s << QString() << QString() << qint64(0) << false << QVariant() << qint64(51821)
        << u", "_s;
    QTest::newRow("full") << QByteArray(R"({"id":"nl-ams","countryCode":"NL","countryName":)"
                                        R"("Netherlands","city":"Amsterdam","serversOnline":4,)"
                                        R"("atCapacity":true,"pingIp":"127.0.0.1","pingPort":443})")
                          << u"NL"_s << u"Netherlands"_s << u"Amsterdam"_s << qint64(4) << true
                          << QVariant(u"127.0.0.1"_s) << qint64(443) << u"Amsterdam, Netherlands"_s;
    QTest::newRow("fraction truncated")
        << QByteArray(R"({"id":"x","serversOnline":3.9,"pingPort":443.99})") << u"US"_s << QString()
        << QString() << qint64(3) << false << QVariant() << qint64(443) << u", "_s;
    QTest::newRow("negative fraction toward zero")
        << QByteArray(R"({"id":"x","serversOnline":-2.7})") << u"US"_s << QString() << QString()
        << qint64(-2) << false << QVariant() << qint64(51821) << u", "_s;
    QTest::newRow("unknown keys ignored")
        << QByteArray(R"({"id":"x","load":"high","tags":[1],"city":"Oslo"})") << u"US"_s
        << QString() << u"Oslo"_s << qint64(0) << false << QVariant() << qint64(51821)
        << u"Oslo, "_s;
}

void TestModels::locationFields() {
    QFETCH(QByteArray, json);
    QFETCH(QString, countryCode);
    QFETCH(QString, countryName);
    QFETCH(QString, city);
    QFETCH(qint64, serversOnline);
    QFETCH(bool, atCapacity);
    QFETCH(QVariant, pingIp);
    QFETCH(qint64, pingPort);
    QFETCH(QString, label);

    const VpnLocation l = VpnLocation::fromJson(obj(json));
    QCOMPARE(l.id(), obj(json).value(u"id"_s).toString());
    QCOMPARE(l.countryCode(), countryCode);
    QCOMPARE(l.countryName(), countryName);
    QCOMPARE(l.city(), city);
    QCOMPARE(l.serversOnline(), serversOnline);
    QCOMPARE(l.atCapacity(), atCapacity);
    QCOMPARE(l.pingIp().has_value(), pingIp.isValid());
    if (pingIp.isValid())
        QCOMPARE(*l.pingIp(), pingIp.toString());
    QCOMPARE(l.pingPort(), pingPort);
    QCOMPARE(l.label(), label);
}

void TestModels::locationTypeErrors_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("no id") << QByteArray(R"({"city":"Oslo"})");
    QTest::newRow("null id") << QByteArray(R"({"id":null})");
    QTest::newRow("numeric id") << QByteArray(R"({"id":7})");
    QTest::newRow("pingPort as text") << QByteArray(R"({"id":"x","pingPort":"443"})");
    QTest::newRow("serversOnline as text") << QByteArray(R"({"id":"x","serversOnline":"3"})");
    QTest::newRow("atCapacity as number") << QByteArray(R"({"id":"x","atCapacity":1})");
    QTest::newRow("atCapacity as text") << QByteArray(R"({"id":"x","atCapacity":"true"})");
    QTest::newRow("pingIp as number") << QByteArray(R"({"id":"x","pingIp":5})");
    QTest::newRow("countryCode as list") << QByteArray(R"({"id":"x","countryCode":["NL"]})");
    QTest::newRow("city as object") << QByteArray(R"({"id":"x","city":{}})");
}

void TestModels::locationTypeErrors() {
    QFETCH(QByteArray, json);
    QVERIFY_THROWS_EXCEPTION(TypeError, VpnLocation::fromJson(obj(json)));
}

void TestModels::flagEmoji_data() {
    QTest::addColumn<QString>("countryCode");
    QTest::addColumn<QString>("flag");
    QTest::newRow("default US") << u"US"_s << flagOf(0x1F1FA, 0x1F1F8);
    QTest::newRow("lower case gb") << u"gb"_s << flagOf(0x1F1EC, 0x1F1E7);
    QTest::newRow("nl") << u"nl"_s << flagOf(0x1F1F3, 0x1F1F1);
    QTest::newRow("three letters") << u"EUR"_s << globe;
    QTest::newRow("empty") << QString() << globe;
    QTest::newRow("one letter") << u"a"_s << globe;
    // Not rejected: every code unit is shifted the same way.
    QTest::newRow("digit shifted") << u"A1"_s << flagOf(0x1F1E6, U'1' - 0x41 + 0x1F1E6);
    // Upper-casing comes first and may change the length.
    QTest::newRow("sharp s upper-cases to SS") << u"\u00DF"_s << flagOf(0x1F1F8, 0x1F1F8);
}

void TestModels::flagEmoji() {
    QFETCH(QString, countryCode);
    QFETCH(QString, flag);
    QCOMPARE(VpnLocation(u"x"_s, countryCode).flagEmoji(), flag);
}

void TestModels::locationJsonText_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("without ping address")
        << QByteArray(R"({"id":"x"})")
        << QByteArray(R"({"id":"x","countryCode":"US","countryName":"","city":"",)"
                      R"("serversOnline":0,"atCapacity":false,"pingPort":51821})");
    QTest::newRow("ping address between atCapacity and pingPort")
        << QByteArray(R"({"pingPort":7,"pingIp":"::1","id":"de","city":"Berlin \"Mitte\"",)"
                      R"("countryName":"Deutschland","countryCode":"DE","serversOnline":2.5,)"
                      R"("atCapacity":true,"extra":1})")
        << QByteArray(R"({"id":"de","countryCode":"DE","countryName":"Deutschland",)"
                      R"("city":"Berlin \"Mitte\"","serversOnline":2,"atCapacity":true,)"
                      R"("pingIp":"::1","pingPort":7})");
}

void TestModels::locationJsonText() {
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, text);
    const VpnLocation written = VpnLocation::fromJson(obj(json));
    QCOMPARE(written.toJsonText(), text);
    QCOMPARE(written.toJson(), obj(text));

    // Reading the written form back gives the same fields.
    const VpnLocation read = VpnLocation::fromJson(obj(written.toJsonText()));
    QCOMPARE(read.id(), written.id());
    QCOMPARE(read.countryCode(), written.countryCode());
    QCOMPARE(read.countryName(), written.countryName());
    QCOMPARE(read.city(), written.city());
    QCOMPARE(read.serversOnline(), written.serversOnline());
    QCOMPARE(read.atCapacity(), written.atCapacity());
    QCOMPARE(read.pingIp(), written.pingIp());
    QCOMPARE(read.pingPort(), written.pingPort());
}

void TestModels::sessionConfig_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("endpointPort");
    QTest::addColumn<QStringList>("dns");
    QTest::addColumn<QStringList>("allowedIps");
    QTest::addColumn<qint64>("keepalive");
    QTest::addColumn<qint64>("mtu");

    const QByteArray required =
        R"("endpointHost":"vpn.example","serverPublicKey":"S+/=","assignedIp":"10.8.0.2")";
    QTest::newRow("only required keys")
        << "{" + required + "}" << qint64(51820) << QStringList{u"1.1.1.1"_s, u"1.0.0.1"_s}
        << QStringList{u"0.0.0.0/0"_s, u"::/0"_s} << qint64(25) << qint64(1380);
    QTest::newRow("nulls take defaults")
        << "{" + required +
               R"(,"endpointPort":null,"dns":null,"allowedIps":null,"persistentKeepalive":null,)"
               R"("mtu":null,"serverId":null,"serverName":null,"locationId":null})"
        << qint64(51820) << QStringList{u"1.1.1.1"_s, u"1.0.0.1"_s}
        << QStringList{u"0.0.0.0/0"_s, u"::/0"_s} << qint64(25) << qint64(1380);
    QTest::newRow("given values, fractions truncated")
        << "{" + required +
               R"(,"endpointPort":443.7,"dns":["10.0.0.1"],"allowedIps":[],)"
               R"("persistentKeepalive":0,"mtu":1280,"serverId":"s1","serverName":"n1"})"
        << qint64(443) << QStringList{u"10.0.0.1"_s} << QStringList{} << qint64(0) << qint64(1280);
}

void TestModels::sessionConfig() {
    QFETCH(QByteArray, json);
    QFETCH(qint64, endpointPort);
    QFETCH(QStringList, dns);
    QFETCH(QStringList, allowedIps);
    QFETCH(qint64, keepalive);
    QFETCH(qint64, mtu);

    const VpnSessionConfig c = VpnSessionConfig::fromJson(obj(json));
    QCOMPARE(c.endpointHost(), u"vpn.example"_s);
    QCOMPARE(c.serverPublicKey(), u"S+/="_s);
    QCOMPARE(c.assignedIp(), u"10.8.0.2"_s);
    QCOMPARE(c.endpointPort(), endpointPort);
    QCOMPARE(c.dns(), dns);
    QCOMPARE(c.allowedIps(), allowedIps);
    QCOMPARE(c.persistentKeepalive(), keepalive);
    QCOMPARE(c.mtu(), mtu);
}

void TestModels::sessionTypeErrors_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("no endpointHost")
        << QByteArray(R"({"serverPublicKey":"k","assignedIp":"10.8.0.2"})");
    QTest::newRow("no serverPublicKey")
        << QByteArray(R"({"endpointHost":"h","assignedIp":"10.8.0.2"})");
    QTest::newRow("null assignedIp")
        << QByteArray(R"({"endpointHost":"h","serverPublicKey":"k","assignedIp":null})");
    const QByteArray base = R"({"endpointHost":"h","serverPublicKey":"k","assignedIp":"a",)";
    QTest::newRow("serverId as number") << base + R"("serverId":3})";
    QTest::newRow("serverName as object") << base + R"("serverName":{}})";
    QTest::newRow("dns as text") << base + R"("dns":"1.1.1.1"})";
    QTest::newRow("allowedIps as object") << base + R"("allowedIps":{}})";
    QTest::newRow("mtu as text") << base + R"("mtu":"1380"})";
    QTest::newRow("locationId as number") << base + R"("locationId":1})";
    QTest::newRow("city as boolean") << base + R"("city":false})";
}

void TestModels::sessionTypeErrors() {
    QFETCH(QByteArray, json);
    QVERIFY_THROWS_EXCEPTION(TypeError, VpnSessionConfig::fromJson(obj(json)));
}

void TestModels::sessionListsCheckedWhenUsed() {
    // Elements are not checked by the factory, only when the lists are used.
    const VpnSessionConfig c = VpnSessionConfig::fromJson(
        obj(R"({"endpointHost":"h","serverPublicKey":"k","assignedIp":"a",)"
            R"("dns":["1.1.1.1",5],"allowedIps":[null]})"));
    QCOMPARE(c.dnsJson().size(), 2);
    QCOMPARE(c.allowedIpsJson().size(), 1);
    QVERIFY_THROWS_EXCEPTION(TypeError, c.dns());
    QVERIFY_THROWS_EXCEPTION(TypeError, c.allowedIps());
}

void TestModels::sessionToLocation_data() {
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("countryCode");
    QTest::addColumn<QString>("countryName");

    QTest::newRow("no location fields") << QByteArray() << false << QString() << QString();
    QTest::newRow("id and city, no country")
        << QByteArray(R"(,"locationId":"l1","city":"Oslo")") << true << u"US"_s << QString();
    QTest::newRow("all fields") << QByteArray(R"(,"locationId":"l1","city":"Oslo",)"
                                              R"("countryCode":"NO","countryName":"Norway")")
                                << true << u"NO"_s << u"Norway"_s;
    QTest::newRow("id without city") << QByteArray(R"(,"locationId":"l1","countryCode":"NO")")
                                     << false << QString() << QString();
    QTest::newRow("city without id")
        << QByteArray(R"(,"city":"Oslo","locationId":null)") << false << QString() << QString();
}

void TestModels::sessionToLocation() {
    QFETCH(QByteArray, extra);
    QFETCH(bool, present);
    QFETCH(QString, countryCode);
    QFETCH(QString, countryName);

    const auto c = VpnSessionConfig::fromJson(
        obj(R"({"endpointHost":"h","serverPublicKey":"k","assignedIp":"a")" + extra + "}"));
    const std::optional<VpnLocation> l = c.toLocation();
    QCOMPARE(l.has_value(), present);
    if (!present)
        return;
    QCOMPARE(l->id(), u"l1"_s);
    QCOMPARE(l->city(), u"Oslo"_s);
    QCOMPARE(l->countryCode(), countryCode);
    QCOMPARE(l->countryName(), countryName);
    QCOMPARE(l->serversOnline(), qint64(1));
    QCOMPARE(l->atCapacity(), false);
    QVERIFY(!l->pingIp().has_value());
    QCOMPARE(l->pingPort(), qint64(51821));
}

void TestModels::user_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("marketingOptIn");
    QTest::addColumn<bool>("isGuest");

    QTest::newRow("null email, no isGuest")
        << QByteArray(R"({"id":"u1","email":null})") << false << QString() << false << false;
    QTest::newRow("all fields, displayName text")
        << QByteArray(R"({"id":"u1","email":"a@b.c","marketingOptIn":true,"isGuest":true,)"
                      R"("displayName":"A"})")
        << false << u"a@b.c"_s << true << true;
    QTest::newRow("displayName null")
        << QByteArray(R"({"id":"u1","displayName":null})") << false << QString() << false << false;
    QTest::newRow("displayName number fails")
        << QByteArray(R"({"id":"u1","displayName":5})") << true << QString() << false << false;
    QTest::newRow("isGuest text fails")
        << QByteArray(R"({"id":"u1","isGuest":"yes"})") << true << QString() << false << false;
    QTest::newRow("email number fails")
        << QByteArray(R"({"id":"u1","email":1})") << true << QString() << false << false;
    QTest::newRow("no id fails") << QByteArray(R"({"email":"a@b.c"})") << true << QString() << false
                                 << false;
}

void TestModels::user() {
    QFETCH(QByteArray, json);
    QFETCH(bool, fails);
    QFETCH(QString, email);
    QFETCH(bool, marketingOptIn);
    QFETCH(bool, isGuest);

    if (fails) {
        QVERIFY_THROWS_EXCEPTION(TypeError, User::fromJson(obj(json)));
        return;
    }
    const User u = User::fromJson(obj(json));
    QCOMPARE(u.id(), u"u1"_s);
    QCOMPARE(u.email(), email);
    QCOMPARE(u.marketingOptIn(), marketingOptIn);
    QCOMPARE(u.isGuest(), isGuest);
}

void TestModels::userCopyWith() {
    const User u = User::fromJson(obj(R"({"id":"u1","email":"a@b.c","isGuest":true})"));
    const User changed = u.copyWith(true);
    QCOMPARE(changed.marketingOptIn(), true);
    QCOMPARE(changed.id(), u.id());
    QCOMPARE(changed.email(), u.email());
    QCOMPARE(changed.isGuest(), true);
    QCOMPARE(u.marketingOptIn(), false); // the original is untouched
    QCOMPARE(changed.copyWith(false).marketingOptIn(), false);
}

void TestModels::device_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QDateTime>("lastSeenAt"); // invalid = none

    const QDateTime utc(QDate(2024, 5, 1), QTime(10, 20, 30), Qt::UTC);
    QTest::newRow("no platform") << QByteArray(R"({"id":"d1"})") << false << u"ios"_s
                                 << QDateTime();
    QTest::newRow("full, UTC time")
        << QByteArray(R"({"id":"d1","platform":"windows","name":"PC","appVersion":"1.0.3",)"
                      R"("lastSeenAt":"2024-05-01T10:20:30Z","current":true,"model":"X1"})")
        << false << u"windows"_s << utc;
    QTest::newRow("offset and fraction")
        << QByteArray(R"({"id":"d1","lastSeenAt":"2024-05-01T12:20:30.250+02:00"})") << false
        << u"ios"_s << utc.addMSecs(250);
    QTest::newRow("microseconds")
        << QByteArray(R"({"id":"d1","lastSeenAt":"2024-05-01T10:20:30.123456Z"})") << false
        << u"ios"_s << utc.addMSecs(123);
    QTest::newRow("text that is not a date")
        << QByteArray(R"({"id":"d1","lastSeenAt":"yesterday"})") << false << u"ios"_s
        << QDateTime();
    QTest::newRow("empty text") << QByteArray(R"({"id":"d1","lastSeenAt":""})") << false << u"ios"_s
                                << QDateTime();
    QTest::newRow("lastSeenAt number fails")
        << QByteArray(R"({"id":"d1","lastSeenAt":17})") << true << QString() << QDateTime();
    QTest::newRow("model number fails")
        << QByteArray(R"({"id":"d1","model":3})") << true << QString() << QDateTime();
    QTest::newRow("current text fails")
        << QByteArray(R"({"id":"d1","current":"true"})") << true << QString() << QDateTime();
    QTest::newRow("name number fails")
        << QByteArray(R"({"id":"d1","name":1})") << true << QString() << QDateTime();
}

void TestModels::device() {
    QFETCH(QByteArray, json);
    QFETCH(bool, fails);
    QFETCH(QString, platform);
    QFETCH(QDateTime, lastSeenAt);

    if (fails) {
        QVERIFY_THROWS_EXCEPTION(TypeError, DeviceInfo::fromJson(obj(json)));
        return;
    }
    const DeviceInfo d = DeviceInfo::fromJson(obj(json));
    QCOMPARE(d.id(), u"d1"_s);
    QCOMPARE(d.platform(), platform);
    QCOMPARE(d.lastSeenAt().has_value(), lastSeenAt.isValid());
    if (lastSeenAt.isValid())
        QCOMPARE(d.lastSeenAt()->toMSecsSinceEpoch(), lastSeenAt.toMSecsSinceEpoch());
    const QJsonObject o = obj(json);
    QCOMPARE(d.current(), o.value(u"current"_s).toBool());
    QCOMPARE(d.name().value_or(u"<none>"_s), o.value(u"name"_s).toString(u"<none>"_s));
    QCOMPARE(d.appVersion().value_or(u"<none>"_s), o.value(u"appVersion"_s).toString(u"<none>"_s));
}

void TestModels::factoriesAsFunctionValues() {
    const std::function<VpnLocation(const QJsonObject&)> location = &VpnLocation::fromJson;
    const std::function<DeviceInfo(const QJsonObject&)> device = &DeviceInfo::fromJson;
    QCOMPARE(location(obj(R"({"id":"a"})")).id(), u"a"_s);
    QCOMPARE(device(obj(R"({"id":"d"})")).id(), u"d"_s);

    const QJsonArray list =
        QJsonDocument::fromJson(R"([{"id":"a"},{"id":"b","city":"Rome"}])").array();
    const QList<VpnLocation> locations = tolvane::fromJsonList(list, &VpnLocation::fromJson);
    QCOMPARE(locations.size(), 2);
    QCOMPARE(locations.at(1).label(), u"Rome, "_s);

    // A bad element fails the whole list.
    const QJsonArray bad = QJsonDocument::fromJson(R"([{"id":"a"},"b"])").array();
    QVERIFY_THROWS_EXCEPTION(TypeError, tolvane::fromJsonList(bad, &VpnLocation::fromJson));
    const QJsonArray badField = QJsonDocument::fromJson(R"([{"id":"a","pingPort":"1"}])").array();
    QVERIFY_THROWS_EXCEPTION(TypeError, tolvane::fromJsonList(badField, &VpnLocation::fromJson));
}

QTEST_GUILESS_MAIN(TestModels)
#include "tst_models.moc"
