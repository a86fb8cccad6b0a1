// The Windows URL launcher's Qt side against a fake core: which addresses go to the shell, and
// in what form.

#include "windows_url_launcher.h"

#include "tolvane/platform/registry.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace tolvane;

namespace {

class FakeOpener : public windows::UrlOpenerCore {
public:
    QStringList opened;
    bool answer = true;

    bool open(const std::wstring& url) override {
        opened << QString::fromStdWString(url);
        return answer;
    }
};

} // namespace

class TestWindowsUrlLauncher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { platform::PluginRegistry::global().clear(); }

    // https with a host, handed over fully encoded: the shell passes it on a command line.
    void httpsOnlyFullyEncoded_data() {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("handedOver"); // empty: refused
        QTest::newRow("a page") << QUrl(u"https://tolvane.example/terms"_s)
                                << u"https://tolvane.example/terms"_s;
        QTest::newRow("scheme in capitals")
            << QUrl(u"HTTPS://tolvane.example/privacy"_s) << u"https://tolvane.example/privacy"_s;
        QTest::newRow("blanks, quotes, non-ASCII")
            << QUrl(u"https://tolvane.example/a b/ü?q=\"x\""_s)
            << u"https://tolvane.example/a%20b/%C3%BC?q=%22x%22"_s;
        QTest::newRow("an international host, in its ASCII form")
            << QUrl(u"https://bücher.example/contact"_s)
            << u"https://xn--bcher-kva.example/contact"_s;
        QTest::newRow("http") << QUrl(u"http://tolvane.example/terms"_s) << QString();
        QTest::newRow("file") << QUrl(u"file:///C:/Windows/win.ini"_s) << QString();
        QTest::newRow("local path") << QUrl::fromLocalFile(u"/usr/bin/xterm"_s) << QString();
        QTest::newRow("javascript") << QUrl(u"javascript:alert(1)"_s) << QString();
        QTest::newRow("mailto") << QUrl(u"mailto:a@example.com"_s) << QString();
        QTest::newRow("custom scheme") << QUrl(u"tolvane://connect"_s) << QString();
        QTest::newRow("relative") << QUrl(u"/terms"_s) << QString();
        QTest::newRow("https without host") << QUrl(u"https:///terms"_s) << QString();
        QTest::newRow("empty") << QUrl() << QString();
    }
    void httpsOnlyFullyEncoded() {
        QFETCH(QUrl, url);
        QFETCH(QString, handedOver);
        auto core = std::make_unique<FakeOpener>();
        FakeOpener* fake = core.get();
        plugins::WindowsUrlLauncher launcher(std::move(core));
        QCOMPARE(launcher.open(url), !handedOver.isEmpty());
        QCOMPARE(fake->opened, handedOver.isEmpty() ? QStringList{} : QStringList{handedOver});
    }

    void systemRefusalIsReported() {
        auto core = std::make_unique<FakeOpener>();
        core->answer = false;
        plugins::WindowsUrlLauncher launcher(std::move(core));
        QVERIFY(!launcher.open(QUrl(u"https://tolvane.example/terms"_s)));
    }

    void publishedUnderTheLauncherName() {
        auto core = std::make_unique<FakeOpener>();
        FakeOpener* fake = core.get();
        windows::publishUrlOpener(std::move(core));
        auto* launcher = platform::PluginRegistry::global().get<platform::UrlLauncher>(
            QString::fromLatin1(platform::facility::urlLauncher));
        QVERIFY(launcher);
        QVERIFY(launcher->open(QUrl(u"https://tolvane.example/contact"_s)));
        QCOMPARE(fake->opened, QStringList{u"https://tolvane.example/contact"_s});
    }
};

QTEST_GUILESS_MAIN(TestWindowsUrlLauncher)
#include "tst_windows_url_launcher.moc"
