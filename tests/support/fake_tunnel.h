#pragma once

// A tunnel component that runs nothing: it records what it is asked and answers as told.

#include "tolvane/platform/platform_error.h"
#include "tolvane/platform/wireguard_tunnel.h"

#include <QCoro/QCoroTimer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <utility>

namespace tolvane::test {

class FakeTunnel : public platform::WireGuardTunnel {
public:
    QString queryAnswer = QStringLiteral("disconnected");
    // The query's answer once a start is accepted; empty leaves it as it was.
    QString queryAfterStart = QStringLiteral("connected");
    // A stage event sent while starting, before the start completes.
    QString emitDuringStart;
    // A start refused with this platform error code and message.
    std::optional<std::pair<QString, QString>> startFailure;
    // A stop, or a stage query, refused with this platform error code and message.
    std::optional<std::pair<QString, QString>> stopFailure;
    std::optional<std::pair<QString, QString>> queryFailure;
    std::optional<platform::TrafficCounters> counters;
    // How long a stop takes; the tunnel counts as gone once it has returned.
    std::chrono::milliseconds stopTakes{0};

    // "initialize", "start" and "stop" in the order they were asked.
    QStringList calls;
    // Another test's log that also receives each call, in its own order of events.
    QStringList* log = nullptr;
    QStringList initializations; // "description service"
    QStringList startServers;
    QStringList startTexts;
    QStringList startBundles;
    int queries = 0;
    int counterReads = 0;

    QCoro::Task<void> initialize(QString description, QString service) override {
        record(QStringLiteral("initialize"));
        initializations << description + u' ' + service;
        co_return;
    }
    QCoro::Task<void> start(QString server, QString config, QString bundle) override {
        record(QStringLiteral("start"));
        startServers << server;
        startTexts << config;
        startBundles << bundle;
        if (startFailure)
            throw platform::PlatformError(startFailure->first, startFailure->second);
        if (!emitDuringStart.isEmpty())
            Q_EMIT stageChanged(emitDuringStart);
        if (!queryAfterStart.isEmpty())
            queryAnswer = queryAfterStart;
        co_return;
    }
    QCoro::Task<void> stop() override {
        record(QStringLiteral("stop"));
        if (stopTakes.count() > 0)
            co_await QCoro::sleepFor(stopTakes);
        if (stopFailure)
            throw platform::PlatformError(stopFailure->first, stopFailure->second);
        queryAnswer = QStringLiteral("disconnected");
        co_return;
    }
    // Copies: GCC 12 moves from a member named in a co_return.
    QCoro::Task<QString> stageQuery() override {
        ++queries;
        if (queryFailure)
            throw platform::PlatformError(queryFailure->first, queryFailure->second);
        co_return QString(queryAnswer);
    }
    QCoro::Task<std::optional<platform::TrafficCounters>> trafficCounters() override {
        ++counterReads;
        co_return std::optional<platform::TrafficCounters>(counters);
    }

    // How often an operation was asked.
    qsizetype count(const QString& call) const { return calls.count(call); }

private:
    void record(const QString& call) {
        calls << call;
        if (log)
            log->append(call);
    }
};

} // namespace tolvane::test
