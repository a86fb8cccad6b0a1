#pragma once

// One `tolvanevpn-cli connect` (and the disconnect after it) in the lab, with where its time
// went, from the client's own debug marks: shared by the connect benches.

#include "bench_support.h"
#include "cli_harness.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace tolvane::bench {

using namespace Qt::StringLiterals;

// The time of the first debug line holding `mark` ("%{time boot}" is seconds on the monotonic
// clock, to the millisecond), in ms; nothing when no line holds it.
inline std::optional<double> markMs(const QStringList& lines, const char* mark) {
    for (const QString& line : lines) {
        if (line.contains(QLatin1StringView(mark)))
            return line.trimmed().section(u' ', 0, 0).toDouble() * 1000;
    }
    return std::nullopt;
}

// Where one client connect spent its time, in milliseconds; total < 0 when it failed.
struct ConnectRun {
    double total = -1;
    std::vector<double> phases; // one per kPhases entry
};

// The client's own marks (debug lines with the monotonic clock), in order; each phase ends at
// its mark, the first one starts at the launch.
inline const std::vector<std::pair<const char*, const char*>> kPhases{
    {"process start", "tolvane.cli: started"},
    {"account", "tolvane.cli: connect: account settled"},
    {"reconcile", "tolvane.cli: connect: reconciled"},
    {"locations", "tolvane.cli: connect: location chosen"},
    {"to request", "tolvane.vpn: connect: requested"},
    {"key", "tolvane.vpn: connect: key ready"},
    {"session request", "tolvane.vpn: connect: session granted"},
    {"tunnel start", "tolvane.vpn: connect: tunnel started"},
    {"connected seen", "tolvane.vpn: connect: connected seen"},
    {"traffic seen", "tolvane.vpn: connect: traffic seen"},
};

// Milliseconds from launching `tolvanevpn-cli connect` to its successful end, by phase.
inline ConnectRun cliConnect(test::CliInstall& cli, const QStringList& inClient) {
    cli.environment().insert(u"QT_LOGGING_RULES"_s,
                             u"tolvane.cli.debug=true;tolvane.vpn.debug=true"_s);
    cli.environment().insert(u"QT_MESSAGE_PATTERN"_s, u"%{time boot} %{category}: %{message}"_s);
    const qint64 start = monotonicNs();
    const test::CliResult r = cli.run({u"connect"_s}, {}, 60000, inClient);
    const qint64 end = monotonicNs();
    cli.environment().remove(u"QT_LOGGING_RULES"_s);
    cli.environment().remove(u"QT_MESSAGE_PATTERN"_s);
    const test::CliResult down = cli.run({u"disconnect"_s}, {}, 60000, inClient);
    ConnectRun run;
    if (r.exitCode != 0 || down.exitCode != 0) {
        std::fprintf(stderr, "client run failed: %s%s\n", qPrintable(r.err), qPrintable(down.err));
        return run;
    }
    run.total = double(end - start) / 1e6;
    double previous = double(start) / 1e6;
    const QStringList lines = r.err.split(u'\n');
    for (const auto& [name, mark] : kPhases) {
        const double at = markMs(lines, mark).value_or(previous);
        run.phases.push_back(std::max(0.0, at - previous));
        previous = std::max(previous, at);
    }
    run.phases.push_back(std::max(0.0, double(end) / 1e6 - previous)); // to the process's end
    return run;
}

} // namespace tolvane::bench
