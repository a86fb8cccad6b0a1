/*
 * Holds test switches that are set through a JSON body and used up request by request. apply
 * checks a whole body before it changes any state. takeFailure and takeDelay are called for
 * matching requests and count their entries down. clear resets the switches, and toJson reports
 * them. Failure rules sit in a list and are tried in order, while the delay is a single setting
 * with its own path prefix and count.
 */
#include "faults.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace devservice {

bool Faults::apply(const QJsonObject& body) {
    // Any other top-level member is refused before anything is read, so a misspelt switch is a 400
    // instead of being ignored.
    static const QStringList known{u"clear"_s, u"fail"_s, u"delay"_s, u"expireAccessTokens"_s,
                                   u"refuseRefresh"_s};
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (!known.contains(it.key()))
            badRequest(u"unknown member \"%1\""_s.arg(it.key()));
    }
    // Check everything first, so that a bad body leaves the switches as they were.
    QList<Failure> failures;
    const QJsonValue fail = body.value(u"fail"_s);
    QJsonArray failList;
    // A single object is treated as a list of one, and a null or missing member as no failures.
    if (fail.isObject())
        failList.append(fail);
    else if (fail.isArray())
        failList = fail.toArray();
    else if (!fail.isUndefined() && !fail.isNull())
        badRequest(u"\"fail\" must be an object or a list of objects"_s);
    for (const QJsonValue& v : std::as_const(failList)) {
        if (!v.isObject())
            badRequest(u"\"fail\" must be an object or a list of objects"_s);
        const QJsonObject o = v.toObject();
        Failure f;
        // Unset fields take defaults: one use, status 503, code "error", and an empty prefix and
        // method, which match every path and method.
        f.remaining = int(optionalInt(o, u"count"_s, 1, 1000000).value_or(1));
        f.status = int(optionalInt(o, u"status"_s, 400, 599).value_or(503));
        f.code = optionalText(o, u"error"_s, 64).value_or(u"error"_s);
        f.message = optionalText(o, u"message"_s, 256).value_or(QString());
        f.pathPrefix = optionalText(o, u"pathPrefix"_s, 256).value_or(QString());
        // Upper-cased so that a lower-case "get" still matches a request method, which the reader
        // only accepts in capitals.
        f.method = optionalText(o, u"method"_s, 16).value_or(QString()).toUpper().toLatin1();
        failures.append(f);
    }
    std::optional<qint64> delay, delayCount;
    std::optional<QString> delayPrefix;
    const QJsonValue d = body.value(u"delay"_s);
    if (d.isObject()) {
        const QJsonObject o = d.toObject();
        delay = optionalInt(o, u"ms"_s, 0, 600000);
        if (!delay)
            badRequest(u"\"delay\" needs \"ms\""_s);
        delayCount = optionalInt(o, u"count"_s, 1, 1000000);
        delayPrefix = optionalText(o, u"pathPrefix"_s, 256);
    } else if (!d.isUndefined() && !d.isNull()) {
        badRequest(u"\"delay\" must be an object"_s);
    }
    const bool clearFirst = optionalBool(body, u"clear"_s).value_or(false);
    const auto refuse = optionalBool(body, u"refuseRefresh"_s);
    const bool expire = optionalBool(body, u"expireAccessTokens"_s).value_or(false);

    // Clearing happens before the new rules are added, so {"clear": true, "fail": ...} replaces
    // the old rules, while a body without "clear" appends to them.
    if (clearFirst)
        clear();
    m_failures += failures;
    // A new delay replaces the old one outright; without "count" it lasts until cleared.
    if (delay) {
        delayMs = int(*delay);
        m_delayPrefix = delayPrefix.value_or(QString());
        m_delayRemaining = delayCount ? int(*delayCount) : -1;
    }
    if (refuse)
        refuseRefresh = *refuse;
    // Expiry is not stored here; the caller acts on the returned flag.
    return expire;
}

void Faults::clear() {
    m_failures.clear();
    delayMs = 0;
    m_delayPrefix.clear();
    m_delayRemaining = -1;
    refuseRefresh = false;
}

QJsonObject Faults::toJson() const {
    QJsonArray failures;
    for (const Failure& f : m_failures) {
        failures.append(QJsonObject{{u"count"_s, f.remaining},
                                    {u"status"_s, f.status},
                                    {u"error"_s, f.code},
                                    {u"pathPrefix"_s, f.pathPrefix},
                                    {u"method"_s, QString::fromLatin1(f.method)}});
    }
    return QJsonObject{
        {u"fail"_s, failures},
        {u"delay"_s, QJsonObject{{u"ms"_s, delayMs},
                                 {u"pathPrefix"_s, m_delayPrefix},
                                 {u"count"_s, m_delayRemaining}}},
        {u"refuseRefresh"_s, refuseRefresh},
    };
}

std::optional<ApiError> Faults::takeFailure(const QByteArray& method, const QString& path) {
    for (qsizetype i = 0; i < m_failures.size(); ++i) {
        Failure& f = m_failures[i];
        // An empty prefix matches every path, and the first matching rule in the list wins.
        if (!path.startsWith(f.pathPrefix) || (!f.method.isEmpty() && f.method != method))
            continue;
        ApiError error{f.status, f.code, f.message};
        // A rule with count 2 answers two matching requests and is then dropped; returning right
        // after removeAt keeps the shifted index from being used.
        if (--f.remaining <= 0)
            m_failures.removeAt(i);
        return error;
    }
    return std::nullopt;
}

int Faults::takeDelay(const QString& path) {
    if (delayMs <= 0 || !path.startsWith(m_delayPrefix))
        return 0;
    const int ms = delayMs;
    // With a count of 1, the first matching request is delayed and then the delay switches off; -1
    // never reaches zero, so it never expires.
    if (m_delayRemaining > 0 && --m_delayRemaining == 0) {
        delayMs = 0;
        m_delayRemaining = -1;
        m_delayPrefix.clear();
    }
    return ms;
}

} // namespace devservice
