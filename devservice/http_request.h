#pragma once

// HTTP/1.1 request framing and parsing, apart from any socket: the connection hands in the bytes
// it reads and takes out whole requests, or the refusal that ends the connection.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrlQuery>

#include <optional>
#include <utility>
#include <variant>

namespace devservice {

struct HttpRequest {
    QByteArray method;
    QString path; // percent-decoded, without the query
    QUrlQuery query;
    QList<std::pair<QByteArray, QByteArray>> headers; // names lower-cased
    QByteArray body;

    QByteArray header(const QByteArray& lowerName) const;
};

struct HttpLimits {
    qsizetype maxHeaderBytes = 32 * 1024;
    qint64 maxBodyBytes = 64 * 1024;
    int idleTimeoutMs = 60000;
};

// A request that cannot be served: answered with `status` and {"error": code, "message": ...},
// then the connection closes after reading away `drain` more bytes of a body still on its way.
struct HttpRefusal {
    int status = 400;
    const char* code = "invalid_request";
    const char* message = "";
    qint64 drain = 0;
};

class HttpRequestReader {
public:
    // Nothing yet (more bytes needed), a whole request, or a refusal.
    using Result = std::variant<std::monostate, HttpRequest, HttpRefusal>;

    explicit HttpRequestReader(const HttpLimits& limits)
        : m_limits(limits) {}

    void append(const QByteArray& bytes) { m_buffer += bytes; }

    // The next request from the bytes so far. After a refusal the rest of the stream cannot be
    // trusted: the reader drops what it holds.
    Result next();

    // Whether the connection stays open after the last request's answer.
    bool keepAlive() const { return m_keepAlive; }
    bool hasBuffered() const { return !m_buffer.isEmpty(); }

private:
    HttpRefusal refuse(HttpRefusal refusal);
    std::optional<HttpRefusal> parseHead(const QByteArray& head);
    std::optional<HttpRefusal> parseHeader(const QByteArray& line);

    HttpLimits m_limits;
    QByteArray m_buffer;
    HttpRequest m_request;
    qint64 m_bodyLength = 0;
    bool m_haveLength = false;
    bool m_haveHead = false;
    bool m_keepAlive = true;
};

} // namespace devservice
