#include "desktop_url_launcher.h"

#include "tolvane/platform/registry.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace tolvane;

void tolvane_register_url_launcher(tolvane::platform::PluginRegistry& registry);

class TestUrlLauncher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Only web addresses reach the desktop; the opener records instead of starting a browser.
    void onlyWebAddressesAreHandedOver_data() {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("handedOver");
        QTest::newRow("https") << QUrl(u"https://tolvane.example/terms"_s) << true;
        QTest::newRow("http") << QUrl(u"http://tolvane.example/privacy?x=1"_s) << true;
        QTest::newRow("scheme in capitals") << QUrl(u"HTTPS://tolvane.example/terms"_s) << true;
        QTest::newRow("file") << QUrl(u"file:///etc/passwd"_s) << false;
        QTest::newRow("local file path") << QUrl::fromLocalFile(u"/usr/bin/xterm"_s) << false;
        QTest::newRow("javascript") << QUrl(u"javascript:alert(1)"_s) << false;
        QTest::newRow("mailto") << QUrl(u"mailto:a@example.com"_s) << false;
        QTest::newRow("custom scheme") << QUrl(u"tolvane://connect"_s) << false;
        QTest::newRow("ftp") << QUrl(u"ftp://tolvane.example/terms"_s) << false;
        QTest::newRow("relative") << QUrl(u"/terms"_s) << false;
        QTest::newRow("https without host") << QUrl(u"https:///terms"_s) << false;
        QTest::newRow("empty") << QUrl() << false;
    }
    void onlyWebAddressesAreHandedOver() {
        QFETCH(QUrl, url);
        QFETCH(bool, handedOver);
        QList<QUrl> opened;
        plugins::DesktopUrlLauncher launcher([&](const QUrl& u) {
            opened << u;
            return true;
        });
        QCOMPARE(plugins::DesktopUrlLauncher::isWebAddress(url), handedOver);
        QCOMPARE(launcher.open(url), handedOver);
        QCOMPARE(opened, handedOver ? QList<QUrl>{url} : QList<QUrl>{});
    }

    void desktopRefusalIsReported() {
        plugins::DesktopUrlLauncher launcher([](const QUrl&) { return false; });
        QVERIFY(!launcher.open(QUrl(u"https://tolvane.example/terms"_s)));
    }

    void registersTheFacility() {
        platform::PluginRegistry registry;
        tolvane_register_url_launcher(registry);
        QVERIFY(registry.get<platform::UrlLauncher>(
            QString::fromLatin1(platform::facility::urlLauncher)));
        QCOMPARE(registry.names(),
                 QStringList{QString::fromLatin1(platform::facility::urlLauncher)});
    }
};

QTEST_GUILESS_MAIN(TestUrlLauncher)
#include "tst_url_launcher.moc"
