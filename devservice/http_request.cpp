#include "http_request.h"

#include <QUrl>

#include <algorithm>

namespace devservice {

namespace {

// Bodies up to this size are read away after a 413 so the client sees the answer.
constexpr qint64 kMaxDrain = 16 * 1024 * 1024;
constexpr qsizetype kMaxHeaderLines = 200;

HttpRefusal malformed(const char* message) {
    return {400, "invalid_request", message, 0};
}

bool isToken(const QByteArray& text) {
    static const QByteArray punctuation = "!#$%&'*+-.^_`|~";
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               punctuation.contains(c);
    });
}

} // namespace

QByteArray HttpRequest::header(const QByteArray& lowerName) const {
    for (const auto& [name, value] : headers) {
        if (name == lowerName)
            return value;
    }
    return {};
}

HttpRefusal HttpRequestReader::refuse(HttpRefusal refusal) {
    // Body bytes that came with the head count against what is still to be read away.
    refusal.drain = std::max<qint64>(0, refusal.drain - m_buffer.size());
    m_buffer.clear();
    m_keepAlive = false;
    return refusal;
}

HttpRequestReader::Result HttpRequestReader::next() {
    if (!m_haveHead) {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            // Up to three bytes of the blank line may still be on their way after a head of the
            // largest size: refuse only what is too large however the rest arrives, so the
            // answer does not depend on how the stream was cut into reads.
            if (m_buffer.size() > m_limits.maxHeaderBytes + 3)
                return refuse({431, "headers_too_large", "request headers too large", 0});
            return {};
        }
        if (end > m_limits.maxHeaderBytes)
            return refuse({431, "headers_too_large", "request headers too large", 0});
        const QByteArray head = m_buffer.left(end);
        m_buffer.remove(0, end + 4);
        if (const auto refusal = parseHead(head)) {
            m_request = {};
            return refuse(*refusal);
        }
        m_haveHead = true;
    }
    if (m_buffer.size() < m_bodyLength)
        return {};
    m_request.body = m_buffer.left(m_bodyLength);
    m_buffer.remove(0, m_bodyLength);
    m_haveHead = false;
    return std::exchange(m_request, {});
}

std::optional<HttpRefusal> HttpRequestReader::parseHead(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() != 3 || !first[2].startsWith("HTTP/1."))
        return malformed("malformed request line");
    m_request.method = first[0];
    const bool tokenMethod = !m_request.method.isEmpty() && m_request.method.size() <= 16 &&
                             std::all_of(m_request.method.cbegin(), m_request.method.cend(),
                                         [](char c) { return c >= 'A' && c <= 'Z'; });
    if (!tokenMethod)
        return malformed("malformed method");
    const QByteArray target = first[1];
    if (!target.startsWith('/'))
        return malformed("malformed request target");
    const qsizetype question = target.indexOf('?');
    m_request.path =
        QUrl::fromPercentEncoding(target.left(question < 0 ? target.size() : question));
    if (question >= 0)
        m_request.query = QUrlQuery(QString::fromUtf8(target.mid(question + 1)));
    m_keepAlive = first[2] != "HTTP/1.0";
    m_bodyLength = 0;
    m_haveLength = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        if (lines.size() > kMaxHeaderLines)
            return malformed("malformed header");
        if (const auto refusal = parseHeader(line))
            return refusal;
    }
    return std::nullopt;
}

std::optional<HttpRefusal> HttpRequestReader::parseHeader(const QByteArray& line) {
    const qsizetype colon = line.indexOf(':');
    // The name is a token right up to the colon: "Content-Length : 5" is not Content-Length.
    if (colon <= 0 || !isToken(line.left(colon)))
        return malformed("malformed header");
    const QByteArray name = line.left(colon).toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    // A NUL or a lone carriage return in a value would end it early for whatever reads it next.
    if (std::any_of(value.begin(), value.end(), [](char c) {
            return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
        }))
        return malformed("malformed header");
    m_request.headers.append({name, value});
    if (name == "connection") {
        const QByteArray v = value.toLower();
        if (v.contains("close"))
            m_keepAlive = false;
        else if (v.contains("keep-alive"))
            m_keepAlive = true;
    } else if (name == "transfer-encoding") {
        return HttpRefusal{501, "invalid_request",
                           "chunked bodies are not supported; send Content-Length", 0};
    } else if (name == "content-length") {
        bool ok = false;
        const qint64 length = value.toLongLong(&ok);
        if (!ok || length < 0 || value.startsWith('+'))
            return malformed("malformed Content-Length");
        // Two lengths that differ leave the body's end open to whoever reads it.
        if (m_haveLength && length != m_bodyLength)
            return malformed("conflicting Content-Length");
        m_haveLength = true;
        if (length > m_limits.maxBodyBytes)
            return HttpRefusal{413, "request_too_large", "request body too large",
                               length <= kMaxDrain ? length : 0};
        m_bodyLength = length;
    }
    return std::nullopt;
}

} // namespace devservice
