// The pieces of the test-support library that other tests lean on without seeing them fail.

#include "support/await.h"
#include "support/process.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QTest>

#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvane::test;

#if defined(__SANITIZE_ADDRESS__)
// Locals live on a separate, poisoned stack once their function has returned, so a coroutine
// that writes into the frame of an await() that gave up is reported.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "detect_stack_use_after_return=1";
}
#endif

namespace {

QCoro::Task<int> answerAfter(std::chrono::milliseconds wait, bool* ended) {
    co_await QCoro::sleepFor(wait);
    *ended = true;
    co_return 7;
}

QCoro::Task<void> failAfter(std::chrono::milliseconds wait) {
    co_await QCoro::sleepFor(wait);
    throw std::runtime_error("refused");
}

// Fills the stack where the frame of an await() that returned used to be.
int churnStack(int depth) {
    volatile char filler[512];
    for (auto& c : filler)
        c = char(depth);
    return depth == 0 ? filler[0] : churnStack(depth - 1) + filler[1];
}

} // namespace

class TestTestSupport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void awaitGivesTheResultOrTheError() {
        bool ended = false;
        QCOMPARE(await(answerAfter(5ms, &ended)), 7);
        QVERIFY(ended);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(failAfter(5ms)));
    }

    void timedOutTaskEndsWithoutTheCaller() {
        bool ended = false;
        QVERIFY_THROWS_EXCEPTION(AwaitTimeout, await(answerAfter(100ms, &ended), 5ms));
        QVERIFY(!ended);
        churnStack(16);
        // The task goes on and ends later; what it writes then must not land in the frame of
        // the await() that gave up (ASan reports it in the sanitizer build).
        QTRY_VERIFY(ended);
        // The next await runs its own loop, untouched by the one that ended late.
        QCOMPARE(await(answerAfter(5ms, &ended)), 7);
    }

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
