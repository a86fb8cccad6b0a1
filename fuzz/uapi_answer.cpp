// The tunnel daemon's UAPI answers. The bytes are a run of answers, one per poll, separated by
// the byte 0x1E; each is read as a "get" and as a "set" answer, and every status read goes to the
// stage tracker as the tunnel would feed it. Only a well-formed "errno=0" counts as success, and
// the sums over the peers never wrap.

#include "stage_tracker.h"
#include "support/check.h"
#include "uapi.h"

#include <QList>

#include <limits>

using namespace Qt::StringLiterals;
using namespace tolvane::wg;

namespace {

struct Lines {
    QList<QByteArray> errnos;
    std::uint64_t largestRx = 0;
    std::uint64_t largestTx = 0;
};

// What the answer's own lines say, read on their own.
Lines linesOf(const QByteArray& answer) {
    Lines out;
    for (const QByteArray& line : answer.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        bool ok = false;
        const std::uint64_t number = value.toULongLong(&ok);
        if (key == "errno")
            out.errnos << value;
        else if (key == "rx_bytes" && ok)
            out.largestRx = std::max(out.largestRx, number);
        else if (key == "tx_bytes" && ok)
            out.largestTx = std::max(out.largestTx, number);
    }
    return out;
}

// A decimal number, as the daemon writes it, that is zero.
bool isZero(const QByteArray& errnoValue) {
    const QByteArray digits = errnoValue.startsWith('-') ? errnoValue.mid(1) : errnoValue;
    return !digits.isEmpty() &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c == '0'; });
}

std::optional<DeviceStatus> checkGet(const QByteArray& answer) {
    DeviceStatus status;
    try {
        status = parseGetAnswer(answer);
    } catch (const UapiError&) {
        return std::nullopt;
    }
    const Lines lines = linesOf(answer);
    FUZZ_CHECK(!lines.errnos.isEmpty() &&
                   std::all_of(lines.errnos.begin(), lines.errnos.end(), isZero),
               "a get answer succeeds only when it says errno=0");
    FUZZ_CHECK(status.rxBytes >= lines.largestRx && status.txBytes >= lines.largestTx,
               "the traffic summed over the peers does not wrap");
    FUZZ_CHECK(status.lastHandshakeSec >= 0, "a handshake time is not before the epoch");
    return status;
}

void checkSet(const QByteArray& answer) {
    int error = 0;
    try {
        error = parseSetAnswer(answer);
    } catch (const UapiError&) {
        return;
    }
    const Lines lines = linesOf(answer);
    FUZZ_CHECK(!lines.errnos.isEmpty(), "a set answer has an errno line");
    if (error == 0)
        FUZZ_CHECK(isZero(lines.errnos.first()), "a set answer succeeds only on errno=0");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input = fuzz::bytes(data, size);
    StageTracker tracker;
    // Polls 700 ms apart from a fixed moment, so a run can cross the tracker's timeouts.
    std::int64_t nowMs = 1'700'000'000'000;
    for (const QByteArray& answer : input.split('\x1e')) {
        checkSet(answer);
        if (const auto status = checkGet(answer)) {
            const QString stage = tracker.next(*status, nowMs);
            FUZZ_CHECK(stage == u"connecting"_s || stage == u"connected"_s ||
                           stage == u"reconnect"_s,
                       "the tracker names a stage");
        }
        nowMs += 700;
    }
    return 0;
}
