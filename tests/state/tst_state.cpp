#include "state/container.h"
#include "support/await.h"
#include "support/event_loop.h"

#include <QCoro/QCoroTimer>
#include <QTest>

#include <chrono>
#include <stdexcept>

using namespace std::chrono_literals;
using namespace tolvane::state;

namespace {

// Counts how often factories run, per test.
struct Counters {
    int configLoads = 0;
    int derivedBuilds = 0;
    int failingLoads = 0;
    int serviceBuilds = 0;
    int microtasks = 0;
    int value = 1;
} g;

struct Service {
    int id;
};

const ValueProvider<Service> serviceProvider{"serviceProvider", [](Ref&) {
                                                 ++g.serviceBuilds;
                                                 return std::make_shared<Service>(
                                                     Service{g.serviceBuilds});
                                             }};

// A future that completes on the next turn of the event loop with the current g.value.
const FutureProvider<int> configProvider{"configProvider", [](Ref&) -> QCoro::Task<int> {
                                             ++g.configLoads;
                                             const int v = g.value;
                                             co_await QCoro::sleepFor(1ms);
                                             co_return v;
                                         }};

const FutureProvider<int> derivedProvider{"derivedProvider", [](Ref& ref) -> QCoro::Task<int> {
                                              ++g.derivedBuilds;
                                              const int base =
                                                  co_await ref.watchFuture(configProvider);
                                              co_return base * 10;
                                          }};

const FutureProvider<int> failingProvider{"failingProvider", [](Ref&) -> QCoro::Task<int> {
                                              ++g.failingLoads;
                                              co_await QCoro::sleepFor(1ms);
                                              throw std::runtime_error("no answer");
                                          }};

const StateProvider<int> counterProvider{"counterProvider", [](Ref&) { return 5; }};

const ValueProvider<int> doubledProvider{
    "doubledProvider",
    [](Ref& ref) { return std::make_shared<int>(ref.watch(counterProvider) * 2); }};

struct CountState {
    int count = 0;
};

class CountController : public Notifier<CountState> {
public:
    CountState build() override {
        ++builds;
        // Work started from build must run after it, never inside it.
        scheduleMicrotask([this] {
            ++g.microtasks;
            setState({state().count + 100});
        });
        return {0};
    }
    void increment() { setState({state().count + 1}); }
    int builds = 0;
};

const NotifierProvider<CountController> countProvider{"countProvider"};

} // namespace

class TestState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { g = Counters{}; }

    void valueProviderIsBuiltOnceAndKept() {
        Container c;
        Service& a = c.read(serviceProvider);
        Service& b = c.read(serviceProvider);
        QCOMPARE(&a, &b);
        QCOMPARE(g.serviceBuilds, 1);
        c.invalidate(serviceProvider);
        QCOMPARE(g.serviceBuilds, 1); // nobody listens: rebuilt lazily
        QCOMPARE(c.read(serviceProvider).id, 2);
    }

    void sameNotifierTwice() {
        Container c;
        CountController& first = c.notifier(countProvider);
        CountController& second = c.notifier(countProvider);
        QCOMPARE(&first, &second);
        QCOMPARE(first.builds, 1);
    }

    void notifierPublishesSynchronouslyAndMicrotaskRunsAfterBuild() {
        Container c;
        QCOMPARE(c.read(countProvider).count, 0);
        QCOMPARE(g.microtasks, 0); // not inside build

        QList<std::pair<int, int>> seen;
        auto sub = c.listen(countProvider, [&](const CountState& prev, const CountState& next) {
            seen.append({prev.count, next.count});
        });
        c.notifier(countProvider).increment();
        QCOMPARE(seen, (QList<std::pair<int, int>>{{0, 1}})); // before increment() returned
        QTRY_COMPARE(g.microtasks, 1);
        QCOMPARE(c.read(countProvider).count, 101);
        QCOMPARE(seen.last(), (std::pair<int, int>{1, 101}));
    }

    void microtaskDroppedWithContainer() {
        {
            Container c;
            c.read(countProvider);
        }
        QVERIFY(tolvane::test::processPostedWork()); // the microtask had its turn
        QCOMPARE(g.microtasks, 0);
    }

    void scopeBeforeMainIsAClearError() {
        QVERIFY(!Container::hasScope());
        try {
            Container::scope();
            QFAIL("no error before the scope was set");
        } catch (const std::logic_error& e) {
            QVERIFY2(QByteArray(e.what()).contains("setScope"), e.what());
        }
        {
            Container c;
            Container::setScope(&c);
            QCOMPARE(&Container::scope(), &c);
        }
        // A container that goes takes the scope with it.
        QVERIFY(!Container::hasScope());
        QVERIFY_THROWS_EXCEPTION(std::logic_error, Container::scope());
    }

    void listenSeesPreviousAndNew() {
        Container c;
        QList<std::pair<int, int>> seen;
        auto sub = c.listen(counterProvider, [&](const int& prev, const int& next) {
            seen.append({prev, next});
        });
        c.set(counterProvider, 6);
        c.set(counterProvider, 9);
        QCOMPARE(seen, (QList<std::pair<int, int>>{{5, 6}, {6, 9}}));
        sub.close();
        c.set(counterProvider, 1);
        QCOMPARE(seen.size(), 2);
    }

    void watcherRebuildsWhenStateChanges() {
        Container c;
        QCOMPARE(c.read(doubledProvider), 10);
        c.set(counterProvider, 21);
        QCOMPARE(c.read(doubledProvider), 42);
    }

    void futureLoadsThenHoldsData() {
        Container c;
        AsyncValue<int> v = c.read(configProvider);
        QVERIFY(v.isLoading());
        QVERIFY(!v.hasValue());
        QCOMPARE(v.valueOrNull(), nullptr);
        QTRY_VERIFY(c.read(configProvider).kind() == AsyncValue<int>::Kind::Data);
        QCOMPARE(c.read(configProvider).value(), 1);
        QCOMPARE(g.configLoads, 1);
    }

    void invalidatedFutureReloadsKeepingPreviousDataAndDependantsRebuild() {
        Container c;
        QTRY_VERIFY(c.read(derivedProvider).hasValue());
        QCOMPARE(c.read(derivedProvider).value(), 10);
        QCOMPARE(g.configLoads, 1);
        QCOMPARE(g.derivedBuilds, 1);

        g.value = 2;
        c.invalidate(configProvider);
        const AsyncValue<int> reloading = c.read(configProvider);
        QCOMPARE(g.configLoads, 2); // the next read loads again
        QVERIFY(reloading.isLoading());
        QVERIFY(reloading.isReloading());
        QVERIFY(reloading.hasValue());
        QCOMPARE(*reloading.valueOrNull(), 1); // previous data while it reloads

        QTRY_COMPARE(c.read(derivedProvider).kind(), AsyncValue<int>::Kind::Data);
        QTRY_COMPARE(c.read(derivedProvider).value(), 20);
        QCOMPARE(g.derivedBuilds, 2);
        QCOMPARE(g.configLoads, 2); // the dependant did not load it a third time
    }

    void listenerHearsReloadAndCompletion() {
        Container c;
        QTRY_VERIFY(c.read(configProvider).hasValue());
        QList<AsyncValue<int>::Kind> kinds;
        auto sub = c.listen(configProvider, [&](const AsyncValue<int>&, const AsyncValue<int>& n) {
            kinds.append(n.kind());
        });
        g.value = 3;
        c.invalidate(configProvider); // a listener exists: rebuilt at once
        QCOMPARE(kinds, (QList<AsyncValue<int>::Kind>{AsyncValue<int>::Kind::Loading}));
        QTRY_COMPARE(kinds.size(), 2);
        QCOMPARE(kinds.last(), AsyncValue<int>::Kind::Data);
        QCOMPARE(c.read(configProvider).value(), 3);
    }

    void throwingFutureHoldsError() {
        Container c;
        c.read(failingProvider);
        QTRY_VERIFY(c.read(failingProvider).hasError());
        const AsyncValue<int> v = c.read(failingProvider);
        QVERIFY(!v.hasValue());
        QCOMPARE(v.valueOrNull(), nullptr);
        QVERIFY(!v.valueOrAbsent().has_value());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, v.value());
        QCOMPARE(g.failingLoads, 1); // an error is kept, not retried on every read
    }

    void awaitingAFutureGivesItsDataOrError() {
        Container c;
        QCOMPARE(tolvane::test::await(c.future(configProvider)), 1);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 tolvane::test::await(c.future(failingProvider)));
    }
};

QTEST_GUILESS_MAIN(TestState)
#include "tst_state.moc"
