#include "build_package_info.h"

#include "support/await.h"

#include "tolvane/platform/platform_error.h"
#include "tolvane/platform/registry.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace tolvane;

void tolvane_register_package_info(tolvane::platform::PluginRegistry& registry);

// The Linux package information: what the build was made with, under the facility's name.
class TestPackageInfo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void registeredWithTheBuildsVersion() {
        platform::PluginRegistry registry;
        tolvane_register_package_info(registry);
        auto* info = registry.get<platform::PackageInfo>(
            QString::fromLatin1(platform::facility::packageInfo));
        QVERIFY(info);
        const platform::PackageVersion version = test::await(info->read());
        QCOMPARE(version.version, QStringLiteral(TOLVANE_EXPECTED_VERSION));
        QCOMPARE(version.buildNumber, QStringLiteral(TOLVANE_EXPECTED_BUILD_NUMBER));
        QVERIFY(!version.version.isEmpty());
    }

    void noVersionIsAFailure() {
        plugins::BuildPackageInfo info(QString(), u"2"_s);
        QVERIFY_THROWS_EXCEPTION(platform::PlatformError, test::await(info.read()));
    }
};

QTEST_GUILESS_MAIN(TestPackageInfo)
#include "tst_package_info.moc"
