// The development service's request reader, apart from any socket. Every stream is read twice,
// whole and one byte at a time, as a slow client delivers it: both readings must agree.

#include "http_request.h"

#include <QTest>

using namespace Qt::StringLiterals;
using devservice::HttpLimits;
using devservice::HttpRefusal;
using devservice::HttpRequest;
using devservice::HttpRequestReader;

namespace {

struct Outcome {
    QStringList requests; // "METHOD path body" of each request read
    int refusal = 0;      // the status that ended the stream, 0 for none
};

HttpLimits smallLimits() {
    HttpLimits limits;
    limits.maxHeaderBytes = 64;
    limits.maxBodyBytes = 16;
    return limits;
}

// Takes out every request the bytes so far hold, as the connection does between reads.
bool takeOut(HttpRequestReader& reader, Outcome& out) {
    for (;;) {
        HttpRequestReader::Result next = reader.next();
        if (const auto* refusal = std::get_if<HttpRefusal>(&next)) {
            out.refusal = refusal->status;
            return false;
        }
        const auto* request = std::get_if<HttpRequest>(&next);
        if (!request)
            return true;
        out.requests << QString::fromLatin1(request->method) + u' ' + request->path + u' ' +
                            QString::fromLatin1(request->body);
        if (!reader.keepAlive())
            return false;
    }
}

Outcome read(const QByteArray& stream, qsizetype piece) {
    HttpRequestReader reader(smallLimits());
    Outcome out;
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        reader.append(stream.mid(at, piece));
        if (!takeOut(reader, out))
            break;
    }
    return out;
}

} // namespace

class TstHttpRequest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void framing_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<int>("refusal");
        const QByteArray get = "GET /v1/locations HTTP/1.1\r\n\r\n";
        QTest::newRow("get") << get << QStringList{u"GET /v1/locations "_s} << 0;
        QTest::newRow("body, path decoded")
            << "POST /v1/me/devices/d%2F1?x=1 HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"_ba
            << QStringList{u"POST /v1/me/devices/d/1 {}"_s} << 0;
        QTest::newRow("pipelined") << "POST /a HTTP/1.1\r\nContent-Length: 1\r\n\r\nxGET /b "
                                      "HTTP/1.1\r\n\r\n"_ba
                                   << QStringList{u"POST /a x"_s, u"GET /b "_s} << 0;
        QTest::newRow("HTTP/1.0 ends after one")
            << "GET /a HTTP/1.0\r\n\r\n"_ba + get << QStringList{u"GET /a "_s} << 0;
        QTest::newRow("same length twice")
            << "POST /a HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\nx"_ba
            << QStringList{u"POST /a x"_s} << 0;
        QTest::newRow("chunked") << "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"_ba
                                 << QStringList{} << 501;
        QTest::newRow("lower-case method") << "get /a HTTP/1.1\r\n\r\n"_ba << QStringList{} << 400;
        QTest::newRow("target not a path") << "GET a HTTP/1.1\r\n\r\n"_ba << QStringList{} << 400;
        QTest::newRow("signed length")
            << "POST /a HTTP/1.1\r\nContent-Length: +1\r\n\r\nx"_ba << QStringList{} << 400;
        QTest::newRow("body over the limit")
            << "POST /a HTTP/1.1\r\nContent-Length: 17\r\n\r\n"_ba << QStringList{} << 413;
        // Each of these would let the service and a proxy in front of it see different requests.
        QTest::newRow("space before the colon")
            << "POST /a HTTP/1.1\r\nContent-Length : 1\r\n\r\nx"_ba << QStringList{} << 400;
        QTest::newRow("NUL in a value")
            << "GET /a HTTP/1.1\r\nHost: a\0b\r\n\r\n"_ba << QStringList{} << 400;
        QTest::newRow("lengths that differ")
            << "POST /a HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nxy"_ba
            << QStringList{} << 400;
        // 64 bytes of head: accepted however the blank line after it arrives.
        const QByteArray head = "GET /a HTTP/1.1\r\nX: " + QByteArray(64 - 20, 'a');
        QTest::newRow("head at the limit") << head + "\r\n\r\n" << QStringList{u"GET /a "_s} << 0;
        QTest::newRow("head past the limit") << head + "a\r\n\r\n" << QStringList{} << 431;
    }

    void framing() {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, requests);
        QFETCH(int, refusal);
        for (const qsizetype piece : {stream.size(), qsizetype(1)}) {
            const Outcome out = read(stream, piece);
            QCOMPARE(out.requests, requests);
            QCOMPARE(out.refusal, refusal);
        }
    }

    // A refused body still on its way is read away, so the client sees the answer.
    void refusedBodyIsReadAway() {
        HttpRequestReader reader(smallLimits());
        reader.append("POST /a HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789"_ba);
        HttpRequestReader::Result next = reader.next();
        const auto* refusal = std::get_if<HttpRefusal>(&next);
        QVERIFY(refusal);
        QCOMPARE(refusal->status, 413);
        QCOMPARE(refusal->drain, 90);
        QVERIFY(!reader.keepAlive());
        QVERIFY(!reader.hasBuffered());
    }
};

QTEST_GUILESS_MAIN(TstHttpRequest)
#include "tst_http_request.moc"
