// The pieces of the test-support library that other tests lean on without seeing them fail.

#include "support/process.h"

#include <QElapsedTimer>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tolvane::test;

class TestTestSupport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void commandsRunToTheirEndOrTheirLimit() {
        const QString cat = findTool(u"cat"_s);
        const QString sleep = findTool(u"sleep"_s);
        QVERIFY(!cat.isEmpty() && !sleep.isEmpty());

        const CommandResult echoed = runCommand(cat, {}, "through stdin");
        QVERIFY(echoed.finished);
        QCOMPARE(echoed.exitCode, 0);
        QCOMPARE(echoed.output, QByteArray("through stdin"));

        QElapsedTimer clock;
        clock.start();
        const CommandResult stuck = runCommand(sleep, {u"30"_s}, {}, 200);
        QVERIFY(!stuck.finished);
        QCOMPARE(stuck.exitCode, -1);
        QVERIFY2(clock.elapsed() < 10000, "killed at its limit");

        const CommandResult missing = runCommand(u"/nonexistent/program"_s, {});
        QVERIFY(!missing.finished);
        QCOMPARE(missing.exitCode, -1);
    }
};

QTEST_GUILESS_MAIN(TestTestSupport)
#include "tst_test_support.moc"
