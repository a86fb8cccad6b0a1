// The locations screen with many locations against a plain ListView of as many text rows, in the
// same window and the same run, alternating:
//   - open: from the push to the first drawn frame that shows the list;
//   - longest gap between two frames while the latencies are measured, the list scrolling all
//     along (the plain list scrolls for as long, with nothing measured).
// The locations come from an HTTPS server in this process and are fetched before each push, as
// the home screen has them; their probes dial loopback listeners only (a third answer, a third
// refuse, a third never complete a handshake, so measuring takes its full ~3 s). The scene is
// drawn by the CPU into memory (offscreen platform, software scene graph) on the thread that runs
// the probes: the figures are the client's own work, with no display server in between.
//
//   build/<dir>/bench/tolvane_locations_bench [--runs N] [--locations N]

#include "app/router/router_provider.h"
#include "app/shell/qml_shell.h"
#include "app/strings/strings.h"
#include "core/auth/auth_controller.h"
#include "core/locations/locations_providers.h"
#include "core/storage/secure_store.h"
#include "state/container.h"
#include "support/await.h"
#include "support/blackhole_listener.h"
#include "support/fake_secure_storage.h"
#include "support/local_service.h"
#include "support/sign_in_session.h"
#include "tolvane/platform/descriptor_limit.h"
#include "ui/find_item.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <unistd.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using tolvane::test::findItem;
using namespace std::chrono_literals;
using namespace tolvane;

namespace {

constexpr double openTarget = 2.0;   // the screen's open time against the plain list's
constexpr double gapTargetMs = 33.0; // longest gap between frames while probing: two at 60 Hz
constexpr int frameTimeoutMs = 10'000;
constexpr int scrollStepPx = 3;
constexpr auto scrollTick = 16ms;    // the scrolling asks for a frame this often
constexpr auto afterProbing = 300ms; // the re-sort that follows the measurements is included
// Back on the home screen, as long as a person looks at it before the next tap: what the stack
// makes ahead while it is still is ready by then, for both lists alike.
constexpr auto homeIdle = 1500ms;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void pump(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds or the time is up; false on the timeout.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::AllEvents);
    }
    return true;
}

// Loopback targets for the probes: a third answer, a third refuse, a third never complete a
// handshake. Each answering port takes the two attempts of a few locations.
class PingTargets {
public:
    static constexpr int locationsPerPort = 8;

    explicit PingTargets(int count) {
        m_refusing = test::refusingPort();
        // The kernel completes their handshakes without anyone accepting: the probes' other
        // side costs this process nothing, as a remote server would.
        for (int i = 0; i < (count + 2) / 3; i += locationsPerPort)
            m_answering.push_back(std::make_unique<test::BlackholeListener>(
                test::BlackholeListener::Stall::AfterConnect));
    }
    bool ready() const {
        return m_refusing != 0 && m_silent.port() != 0 &&
               std::all_of(m_answering.begin(), m_answering.end(),
                           [](const auto& port) { return port->port() != 0; });
    }
    quint16 portFor(int i) const {
        switch (i % 3) {
        case 0:
            return m_answering.at(size_t(i / 3 / locationsPerPort))->port();
        case 1:
            return m_refusing;
        default:
            return m_silent.port();
        }
    }

private:
    std::vector<std::unique_ptr<test::BlackholeListener>> m_answering;
    quint16 m_refusing = 0;
    test::BlackholeListener m_silent;
};

QJsonArray locationList(int count, const PingTargets& targets) {
    static const QList<std::pair<QString, QString>> countries{
        {u"NL"_s, u"Netherlands"_s},   {u"DE"_s, u"Germany"_s},   {u"GB"_s, u"United Kingdom"_s},
        {u"US"_s, u"United States"_s}, {u"JP"_s, u"Japan"_s},     {u"FR"_s, u"France"_s},
        {u"SE"_s, u"Sweden"_s},        {u"CA"_s, u"Canada"_s},    {u"AU"_s, u"Australia"_s},
        {u"BR"_s, u"Brazil"_s},        {u"SG"_s, u"Singapore"_s}, {u"ES"_s, u"Spain"_s},
    };
    QJsonArray list;
    for (int i = 0; i < count; ++i) {
        const auto& [code, name] = countries.at(i % countries.size());
        list.append(QJsonObject{{u"id"_s, u"loc-%1"_s.arg(i)},
                                {u"countryCode"_s, code},
                                {u"countryName"_s, name},
                                {u"city"_s, u"City %1"_s.arg(i)},
                                {u"serversOnline"_s, i % 17 == 0 ? 0 : 3},
                                {u"atCapacity"_s, i % 11 == 0},
                                {u"pingIp"_s, u"127.0.0.1"_s},
                                {u"pingPort"_s, targets.portFor(i)}});
    }
    return list;
}

// Frame times of one window, and the list that scrolls while they are taken.
class FrameWatch : public QObject {
public:
    explicit FrameWatch(QQuickWindow& window)
        : m_window(window) {
        connect(&window, &QQuickWindow::frameSwapped, this, [this] { onFrame(); });
        m_scroll.setTimerType(Qt::PreciseTimer);
        m_scroll.setInterval(scrollTick);
        connect(&m_scroll, &QTimer::timeout, this, [this] { scroll(); });
    }

    // From now on: the first frame whose scene holds `listName` visible with rows ends the open
    // time; frames after it are recorded, the list scrolling.
    void begin(const QString& listName) {
        m_listName = listName;
        m_list = nullptr;
        m_frames.clear();
        m_openMs.reset();
        m_clock.start();
    }
    std::optional<double> openMs() const { return m_openMs; }
    void stop() {
        m_scroll.stop();
        m_list = nullptr;
    }
    // The longest gap between two recorded frames, in ms.
    double longestGapMs() const {
        qint64 longest = 0;
        for (size_t i = 1; i < m_frames.size(); ++i)
            longest = std::max(longest, m_frames[i] - m_frames[i - 1]);
        return double(longest) / 1e6;
    }
    size_t frames() const { return m_frames.size(); }

private:
    void onFrame() {
        const qint64 now = m_clock.nsecsElapsed();
        if (m_openMs) {
            m_frames.push_back(now);
            return;
        }
        QQuickItem* list = findItem(m_window.contentItem(), m_listName);
        if (list && list->isVisible() && list->property("count").toInt() > 0) {
            m_openMs = double(now) / 1e6;
            m_frames.push_back(now);
            m_list = list;
            m_direction = 1;
            m_scroll.start();
        }
    }
    void scroll() {
        if (!m_list)
            return;
        const double y = m_list->property("contentY").toDouble();
        const double top = m_list->property("originY").toDouble();
        const double bottom = top + m_list->property("contentHeight").toDouble() - m_list->height();
        if (y >= bottom)
            m_direction = -1;
        else if (y <= top)
            m_direction = 1;
        m_list->setProperty("contentY", y + m_direction * scrollStepPx);
    }

    QQuickWindow& m_window;
    QTimer m_scroll;
    QString m_listName;
    QPointer<QQuickItem> m_list;
    int m_direction = 1;
    QElapsedTimer m_clock;
    std::optional<double> m_openMs;
    std::vector<qint64> m_frames;
};

struct Sample {
    double openMs = 0;
    double settledOpenMs = 0; // the screen pushed again once every latency is known
    double gapMs = 0;
    double probingMs = 0;
};

class Bench {
public:
    Bench(state::Container& container, QQuickWindow& window, QQmlEngine& engine, int rows)
        : m_container(container)
        , m_window(window)
        , m_frames(window)
        , m_plainPage(&engine) {
        m_plainPage.setData(uR"(import QtQuick
ListView {
    objectName: "plainList"
    model: %1
    delegate: Text {
        required property int index
        width: ListView.view.width
        height: 40
        text: "Location " + index
    }
})"_s.arg(rows)
                                .toUtf8(),
                            QUrl(u"plain_list.qml"_s));
        m_stack = window.findChild<QQuickItem*>(u"screenStack"_s);
        // Measuring starts whenever a list arrives, as it does while the home screen shows.
        m_latency = m_container.listen(latencyProvider, [](const auto&, const auto&) {});
    }

    bool ready(QString* why) const {
        if (!m_plainPage.isReady())
            *why = m_plainPage.errorString();
        else if (!m_stack)
            *why = u"no screen stack"_s;
        return m_plainPage.isReady() && m_stack;
    }

    // The locations screen pushed while its latencies are measured; the list is already there.
    std::optional<Sample> screen() {
        m_container.invalidate(locationsProvider);
        test::await(m_container.future(locationsProvider));
        QElapsedTimer probing;
        probing.start();
        m_frames.begin(u"locationsList"_s);
        m_container.read(routerProvider).push(u"/locations"_s);
        if (!pumpUntil([&] { return m_frames.openMs().has_value(); }, frameTimeoutMs))
            return std::nullopt;
        const auto measured = [&] {
            return m_container.read(latencyProvider).kind() ==
                   state::AsyncValue<LatencyMap>::Kind::Data;
        };
        if (!pumpUntil(measured, frameTimeoutMs))
            return std::nullopt;
        const double probingMs = double(probing.elapsed());
        pump(afterProbing);
        m_frames.stop();
        Sample sample{*m_frames.openMs(), 0, m_frames.longestGapMs(), probingMs};
        m_container.read(routerProvider).pop();
        settle();
        // Again with nothing measured meanwhile: the screen's own cost, without the probes'.
        const auto settled = settledPush();
        if (!settled)
            return std::nullopt;
        sample.settledOpenMs = *settled;
        return sample;
    }

    // The screen pushed with the latencies it has, and popped again: its open time.
    // Under callgrind (--instr-atstart=no) only this, from the push to that frame, is counted.
    std::optional<double> settledPush() {
        m_frames.begin(u"locationsList"_s);
        CALLGRIND_START_INSTRUMENTATION;
        m_container.read(routerProvider).push(u"/locations"_s);
        const bool shown = pumpUntil([&] { return m_frames.openMs().has_value(); }, frameTimeoutMs);
        CALLGRIND_STOP_INSTRUMENTATION;
        if (!shown)
            return std::nullopt;
        m_frames.stop();
        const double ms = *m_frames.openMs();
        m_container.read(routerProvider).pop();
        settle();
        return ms;
    }

    // The plain list pushed onto the same stack, scrolled for `scrollMs` with nothing measured.
    std::optional<Sample> plain(double scrollMs) {
        QQmlContext context(qmlContext(m_stack));
        context.setContextProperty(u"plainPage"_s, &m_plainPage);
        m_frames.begin(u"plainList"_s);
        QQmlExpression(&context, m_stack, u"push(plainPage)"_s).evaluate();
        if (!pumpUntil([&] { return m_frames.openMs().has_value(); }, frameTimeoutMs))
            return std::nullopt;
        pump(std::chrono::milliseconds(qint64(scrollMs)));
        m_frames.stop();
        Sample sample{*m_frames.openMs(), 0, m_frames.longestGapMs(), 0};
        QQmlExpression(&context, m_stack, u"pop()"_s).evaluate();
        settle();
        return sample;
    }

private:
    void settle() {
        pumpUntil([&] { return !m_stack->property("busy").toBool(); }, frameTimeoutMs);
        pump(homeIdle);
    }

    state::Container& m_container;
    QQuickWindow& m_window;
    FrameWatch m_frames;
    QQmlComponent m_plainPage;
    QQuickItem* m_stack = nullptr;
    state::Subscription m_latency;
};

const char* verdict(bool met) {
    return met ? "meets" : "MISSES";
}

} // namespace

int main(int argc, char** argv) {
    // Every probe holds a socket and a third of the locations listen; the window raises its
    // limit the same way at start.
    platform::raiseDescriptorLimit();
    // The client's own work only: no display server, the scene drawn by the CPU into memory.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");

    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Locations screen against a plain list: open time and frame gaps while probing."_s);
    parser.addHelpOption();
    QCommandLineOption runsOption(u"runs"_s, u"Runs of each list (default 7)."_s, u"N"_s, u"7"_s);
    QCommandLineOption countOption(u"locations"_s, u"Locations and plain rows (default 500)."_s,
                                   u"N"_s, u"500"_s);
    QCommandLineOption profileOption(
        u"pushes-only"_s,
        u"Only push and pop the screen N times, every latency known, for a profiler."_s, u"N"_s);
    parser.addOptions({runsOption, countOption, profileOption});
    parser.process(app);
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const int count = std::max(3, parser.value(countOption).toInt());

    test::LocalService service;
    if (!service.setUp()) {
        std::fprintf(stderr, "cannot start the local service\n");
        return 1;
    }
    const PingTargets targets(count);
    if (!targets.ready()) {
        std::fprintf(stderr, "cannot open the loopback ping targets\n");
        return 1;
    }
    const QJsonArray list = locationList(count, targets);
    service.server().route("GET", u"/v1/locations"_s, [list](const test::HttpRequest&) {
        return test::HttpResponse::json(200, QJsonObject{{u"locations"_s, list}});
    });
    service.server().route("POST", u"/v1/auth/guest"_s, [](const test::HttpRequest&) {
        return test::HttpResponse::json(200, test::signInSession(u"bench"_s, true));
    });
    test::FakeSecureStorage::install();
    test::await(SecureStore::instance().setOnboardingDone());
    test::await(SecureStore::instance().setPrivacyNoticeAccepted());
    Str::setPreferredLanguagesSource([] { return QStringList{u"en-US"_s}; });

    auto container = std::make_unique<state::Container>();
    state::Container::setScope(container.get());
    auto engine = std::make_unique<QQmlApplicationEngine>();
    prepareQmlEngine(*engine);
    engine->load(rootComponentUrl());
    auto* window = engine->rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow*>(engine->rootObjects().constFirst());
    if (!window) {
        std::fprintf(stderr, "the window did not load\n");
        return 1;
    }
    window->show();
    test::await(container->notifier(authControllerProvider).continueAsGuest());
    container->read(routerProvider).navigate(u"/home"_s);
    pump(1s);

    int status = 0;
    {
        Bench bench(*container, *window, *engine, count);
        QString why;
        if (!bench.ready(&why)) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return 1;
        }
        if (parser.isSet(profileOption)) {
            const int pushes = std::max(1, parser.value(profileOption).toInt());
            std::vector<double> open;
            if (!bench.screen()) // measures the latencies, once
                return 1;
            for (int i = 0; i < pushes; ++i) {
                const auto ms = bench.settledPush();
                if (!ms)
                    return 1;
                open.push_back(*ms);
            }
            std::printf("%d pushes, every latency known: median push to first frame %.1f ms\n",
                        pushes, median(open));
            return 0;
        }
        // One unrecorded run of each: code and images are loaded once, for both alike.
        const auto warmScreen = bench.screen();
        const auto warmPlain = warmScreen ? bench.plain(warmScreen->probingMs) : std::nullopt;
        if (!warmPlain) {
            std::fprintf(stderr, "no first frame with the list within %d ms\n", frameTimeoutMs);
            return 1;
        }
        std::vector<double> screenOpen, settledOpen, plainOpen, screenGap, plainGap;
        for (int run = 1; run <= runs && status == 0; ++run) {
            const auto s = bench.screen();
            const auto p = s ? bench.plain(s->probingMs) : std::nullopt;
            if (!p) {
                std::fprintf(stderr, "run %d: no first frame with the list\n", run);
                status = 1;
                break;
            }
            std::printf("run %2d  screen open %6.1f ms (measured %6.1f ms)  longest gap %6.1f ms "
                        "(probing %.1f s)  |  plain open %6.1f ms  longest gap %6.1f ms\n",
                        run, s->openMs, s->settledOpenMs, s->gapMs, s->probingMs / 1000, p->openMs,
                        p->gapMs);
            std::fflush(stdout);
            screenOpen.push_back(s->openMs);
            settledOpen.push_back(s->settledOpenMs);
            plainOpen.push_back(p->openMs);
            screenGap.push_back(s->gapMs);
            plainGap.push_back(p->gapMs);
        }
        if (status == 0) {
            const double so = median(screenOpen), po = median(plainOpen);
            const double mo = median(settledOpen);
            const double sg = median(screenGap), pg = median(plainGap);
            const double worst = *std::max_element(screenGap.begin(), screenGap.end());
            std::printf("locations: %d (a third answering, a third refusing, a third silent)\n",
                        count);
            std::printf("median push to first frame with the list: screen %.1f ms, plain %.1f "
                        "ms, ratio %.2f (target <= %.1f: %s)\n",
                        so, po, so / po, openTarget, verdict(so / po <= openTarget));
            std::printf("  the same once every latency is known: screen %.1f ms, ratio %.2f\n", mo,
                        mo / po);
            std::printf("longest gap between frames while probing: median %.1f ms, worst %.1f "
                        "ms (target <= %.0f ms: %s); plain list, same scrolling: median %.1f "
                        "ms\n",
                        sg, worst, gapTargetMs, verdict(worst <= gapTargetMs), pg);
        }
    }
    engine.reset(); // the screens go before the container they read
    state::Container::setScope(nullptr);
    return status;
}
