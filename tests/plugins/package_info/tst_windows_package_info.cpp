// The Windows package information's Qt side against a fake version block, through the registry
// as the application reads it.

#include "windows_package_info.h"

#include "support/await.h"

#include "tolvane/platform/platform_error.h"
#include "tolvane/platform/registry.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace tolvane;

namespace {

windows::VersionReader blockWith(std::optional<std::string> productVersion) {
    return [productVersion]() -> std::optional<windows::VersionBlock> {
        if (!productVersion)
            return std::nullopt;
        windows::VersionBlock block;
        block.productName = "tolvanevpn";
        block.productVersion = *productVersion;
        return block;
    };
}

platform::PackageInfo* published(windows::VersionReader reader) {
    windows::publishPackageInfo(std::move(reader));
    return platform::PluginRegistry::global().get<platform::PackageInfo>(
        QString::fromLatin1(platform::facility::packageInfo));
}

} // namespace

class TestWindowsPackageInfo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { platform::PluginRegistry::global().clear(); }

    void versionAndBuildFromTheBlock_data() {
        QTest::addColumn<QString>("productVersion");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("buildNumber");
        QTest::newRow("with a build number") << u"1.0.3+2"_s << u"1.0.3"_s << u"2"_s;
        QTest::newRow("without one") << u"2.1.0"_s << u"2.1.0"_s << QString();
    }
    void versionAndBuildFromTheBlock() {
        QFETCH(QString, productVersion);
        QFETCH(QString, version);
        QFETCH(QString, buildNumber);
        platform::PackageInfo* info = published(blockWith(productVersion.toStdString()));
        QVERIFY(info);
        const platform::PackageVersion read = test::await(info->read());
        QCOMPARE(read.version, version);
        QCOMPARE(read.buildNumber, buildNumber);
    }

    // The settings screen then shows its fallback version.
    void noVersionIsAFailure_data() {
        QTest::addColumn<bool>("hasBlock");
        QTest::newRow("no version block") << false;
        QTest::newRow("a block without ProductVersion") << true;
    }
    void noVersionIsAFailure() {
        QFETCH(bool, hasBlock);
        platform::PackageInfo* info =
            published(blockWith(hasBlock ? std::optional<std::string>("") : std::nullopt));
        QVERIFY(info);
        QTest::ignoreMessage(QtWarningMsg, "the program has no readable version block");
        try {
            test::await(info->read());
            QFAIL("no platform error");
        } catch (const platform::PlatformError& error) {
            QCOMPARE(error.code(), u"no_version_block"_s);
        }
    }
};

QTEST_GUILESS_MAIN(TestWindowsPackageInfo)
#include "tst_windows_package_info.moc"
