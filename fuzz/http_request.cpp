// The development service's HTTP request reader. The first byte picks piece sizes; the rest is the
// stream, read whole and in those pieces, as a socket may deliver it: both readings give the same
// requests and the same refusal. A request it accepts has a token method, an absolute path, header
// names that are tokens, header values without control characters, and exactly the body its one
// Content-Length announces.

#include "http_request.h"
#include "support/check.h"

#include <QList>

using namespace devservice;

namespace {

struct Outcome {
    QList<HttpRequest> requests;
    std::optional<int> refusal; // the status of the refusal that ended the stream

    bool operator==(const Outcome& other) const {
        if (refusal != other.refusal || requests.size() != other.requests.size())
            return false;
        for (qsizetype i = 0; i < requests.size(); ++i) {
            const HttpRequest& a = requests.at(i);
            const HttpRequest& b = other.requests.at(i);
            if (a.method != b.method || a.path != b.path ||
                a.query.query(QUrl::FullyEncoded) != b.query.query(QUrl::FullyEncoded) ||
                a.headers != b.headers || a.body != b.body)
                return false;
        }
        return true;
    }
};

// Takes out what the bytes so far hold, as the connection does between reads: requests one
// after the other while the connection stays open, until a refusal closes it.
bool drain(HttpRequestReader& reader, Outcome& outcome) {
    for (;;) {
        HttpRequestReader::Result next = reader.next();
        if (const auto* refusal = std::get_if<HttpRefusal>(&next)) {
            outcome.refusal = refusal->status;
            return false;
        }
        auto* request = std::get_if<HttpRequest>(&next);
        if (!request)
            return true;
        outcome.requests << std::move(*request);
        if (!reader.keepAlive())
            return false;
    }
}

bool isToken(const QByteArray& text) {
    static const QByteArray extra = "!#$%&'*+-.^_`|~";
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               extra.contains(c);
    });
}

void checkRequest(const HttpRequest& request) {
    FUZZ_CHECK(request.method.size() <= 16 && isToken(request.method), "the method is a token");
    FUZZ_CHECK(request.path.startsWith(u'/'), "the path is absolute");
    QList<QByteArray> lengths;
    for (const auto& [name, value] : request.headers) {
        FUZZ_CHECK(isToken(name) && name == name.toLower(), "a header name is a lower-case token");
        FUZZ_CHECK(!value.contains('\r') && !value.contains('\n') && !value.contains('\0'),
                   "a header value holds no line break or NUL");
        if (name == "content-length")
            lengths << value;
    }
    for (const QByteArray& length : lengths)
        FUZZ_CHECK(length.toLongLong() == request.body.size(),
                   "the body is as long as every Content-Length says");
    if (lengths.isEmpty())
        FUZZ_CHECK(request.body.isEmpty(), "a request without Content-Length has no body");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // Limits small enough for short inputs to cross them.
    HttpLimits limits;
    limits.maxHeaderBytes = 1024;
    limits.maxBodyBytes = 256;
    const unsigned seed = data[0];
    const QByteArray stream = fuzz::bytes(data + 1, size - 1);

    Outcome whole;
    HttpRequestReader wholeReader(limits);
    wholeReader.append(stream);
    drain(wholeReader, whole);

    Outcome split;
    HttpRequestReader splitReader(limits);
    qsizetype at = 0;
    for (unsigned i = 1; at < stream.size(); ++i) {
        const qsizetype length = qsizetype((seed * i) % 61 + 1);
        splitReader.append(stream.mid(at, length));
        at += length;
        if (!drain(splitReader, split))
            break;
    }

    FUZZ_CHECK(whole == split, "the same bytes in pieces read as the same requests");
    for (const HttpRequest& request : whole.requests)
        checkRequest(request);
    return 0;
}
