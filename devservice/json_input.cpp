/*
 * Reads request bodies and their fields, and reports any bad input by throwing an ApiError. A
 * caller therefore stops at the first bad field without checking return values.
 */
#include "json_input.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

using namespace Qt::StringLiterals;

namespace devservice {

void fail(int status, const QString& code, const QString& message) {
    throw ApiError{status, code, message};
}

void badRequest(const QString& message) {
    fail(400, u"invalid_request"_s, message);
}

QJsonObject bodyObject(const QByteArray& body) {
    // A body of only whitespace is treated the same as an empty one.
    if (body.trimmed().isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        fail(400, u"invalid_json"_s, u"the body is not valid JSON"_s);
    // Valid JSON that is not an object, such as an array, is refused with the same code as
    // unparsable text.
    if (!doc.isObject())
        fail(400, u"invalid_json"_s, u"the body must be a JSON object"_s);
    return doc.object();
}

namespace {

bool absent(const QJsonValue& v) {
    // A JSON null is treated as an absent member, so "key": null behaves like leaving the key out.
    return v.isUndefined() || v.isNull();
}

bool hasControl(const QString& text) {
    for (const QChar c : text) {
        // Other_Control covers tab, newline and the other C0 and C1 codes; the Unicode line and
        // paragraph separators are refused as well.
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            return true;
    }
    return false;
}

} // namespace

QString requireText(const QJsonObject& o, const QString& key, qsizetype maxLength) {
    const auto value = optionalText(o, key, maxLength);
    if (!value)
        badRequest(u"\"%1\" is required"_s.arg(key));
    return *value;
}

std::optional<QString> optionalText(const QJsonObject& o, const QString& key, qsizetype maxLength) {
    const QJsonValue v = o.value(key);
    if (absent(v))
        return std::nullopt;
    if (!v.isString())
        badRequest(u"\"%1\" must be text"_s.arg(key));
    const QString text = v.toString();
    if (text.size() > maxLength)
        badRequest(u"\"%1\" is too long"_s.arg(key));
    if (hasControl(text))
        badRequest(u"\"%1\" holds control characters"_s.arg(key));
    return text;
}

bool requireBool(const QJsonObject& o, const QString& key) {
    const auto value = optionalBool(o, key);
    if (!value)
        badRequest(u"\"%1\" is required"_s.arg(key));
    return *value;
}

std::optional<bool> optionalBool(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (absent(v))
        return std::nullopt;
    if (!v.isBool())
        badRequest(u"\"%1\" must be true or false"_s.arg(key));
    return v.toBool();
}

std::optional<qint64> optionalInt(const QJsonObject& o, const QString& key, qint64 min,
                                  qint64 max) {
    const QJsonValue v = o.value(key);
    if (absent(v))
        return std::nullopt;
    // A non-number becomes NaN through the default and fails. A fractional value such as 2.5 fails
    // the trunc test, while 3.0 is accepted as 3.
    const double d = v.toDouble(std::nan(""));
    if (!v.isDouble() || std::isnan(d) || d != std::trunc(d) || d < double(min) || d > double(max))
        badRequest(u"\"%1\" must be a whole number from %2 to %3"_s.arg(key).arg(min).arg(max));
    return qint64(d);
}

QJsonObject requireObject(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (absent(v))
        badRequest(u"\"%1\" is required"_s.arg(key));
    if (!v.isObject())
        badRequest(u"\"%1\" must be an object"_s.arg(key));
    return v.toObject();
}

QString isoTime(const QDateTime& t) {
    // The time is converted to UTC first, so every stamp carries the same offset whatever the
    // local zone.
    return t.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace devservice
