#include "core/vpn/vpn_controller.h"
#include "core/vpn/vpn_stats.h"

#include "support/fake_secure_storage.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace tolvane;

namespace {

// What the fake counter source answers next; none means the platform reports nothing.
std::optional<CounterSample> g_sample;
int g_reads = 0;

QCoro::Task<std::optional<CounterSample>> fakeRead() {
    ++g_reads;
    co_return g_sample;
}

constexpr auto kInterval = 40ms;

const state::NotifierProvider<SessionBytesNotifier> fastSessionBytes{
    "fastSessionBytes",
    [] { return std::make_unique<SessionBytesNotifier>(&fakeRead, kInterval); }};

// Returns once a timer of the sampling interval, started now, has fired `count` times: a
// sampler running from before (same interval, earlier start) would have fired at least as often.
bool intervalsPassed(int count) {
    QTimer reference;
    int ticks = 0;
    QObject::connect(&reference, &QTimer::timeout, &reference, [&ticks] { ++ticks; });
    reference.start(kInterval);
    return QTest::qWaitFor([&ticks, count] { return ticks >= count; }, 5000);
}

void setPhase(state::Container& c, VpnPhase phase) {
    c.notifier(vpnControllerProvider).setState(VpnState(phase));
}

} // namespace

class TestVpnStats : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() {
        // The controller's start-up reconciliation runs too; keep it away from real services.
        qputenv("HOME", m_dir.filePath(u"home"_s).toUtf8());
        qputenv("TOLVANE_API_BASE_URL", "https://127.0.0.1:1");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath(u"cfg"_s));
        test::FakeSecureStorage::install();
    }
    void init() {
        g_sample.reset();
        g_reads = 0;
    }

    void countsFromTheBaselineWhileConnected() {
        state::Container c;
        QCOMPARE(c.read(fastSessionBytes), SessionBytes{});
        QVERIFY(intervalsPassed(2));
        QCOMPARE(g_reads, 0); // nothing is sampled while not connected

        g_sample = CounterSample{1000, 200, true};
        setPhase(c, VpnPhase::Connected);
        QTRY_VERIFY(g_reads >= 1);
        g_sample = CounterSample{5000, 700, true};
        QTRY_COMPARE(c.read(fastSessionBytes), (SessionBytes{4000, 500}));

        // Leaving connected stops the sampling; the last counts stay.
        setPhase(c, VpnPhase::Disconnecting);
        const int reads = g_reads;
        g_sample = CounterSample{9000, 900, true};
        QVERIFY(intervalsPassed(3));
        QCOMPARE(g_reads, reads);
        QCOMPARE(c.read(fastSessionBytes), (SessionBytes{4000, 500}));

        // The next session starts again from zero, against a new baseline.
        setPhase(c, VpnPhase::Connected);
        QTRY_COMPARE(c.read(fastSessionBytes), SessionBytes{});
        g_sample = CounterSample{9500, 1000, true};
        QTRY_COMPARE(c.read(fastSessionBytes), (SessionBytes{500, 100}));
    }

    void noSamplesKeepZero() {
        state::Container c;
        c.read(fastSessionBytes);
        setPhase(c, VpnPhase::Connected);
        QTRY_VERIFY(g_reads >= 3);
        QCOMPARE(c.read(fastSessionBytes), SessionBytes{});
    }

    // A first reading that fails (a slow tunnel component) must not leave the session at zero:
    // the first reading that comes is the baseline.
    void failedFirstReadingTakesTheNextAsBaseline() {
        state::Container c;
        c.read(fastSessionBytes);
        setPhase(c, VpnPhase::Connected);
        QTRY_VERIFY(g_reads >= 1);
        g_sample = CounterSample{3000, 400, true};
        const int reads = g_reads;
        QTRY_VERIFY(g_reads > reads);
        QCOMPARE(c.read(fastSessionBytes), SessionBytes{});
        g_sample = CounterSample{3500, 450, true};
        QTRY_COMPARE(c.read(fastSessionBytes), (SessionBytes{500, 50}));
    }

    void alreadyConnectedWhenCreated() {
        state::Container c;
        setPhase(c, VpnPhase::Connected);
        g_sample = CounterSample{10, 10, true};
        c.read(fastSessionBytes);
        QTRY_VERIFY(g_reads >= 1);
        g_sample = CounterSample{110, 60, true};
        QTRY_COMPARE(c.read(fastSessionBytes), (SessionBytes{100, 50}));
    }
};

QTEST_GUILESS_MAIN(TestVpnStats)
#include "tst_vpn_stats.moc"
