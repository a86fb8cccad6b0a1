#include "core/models/json_fields.h"

#include "core/models/type_error.h"

#include <QJsonDocument>
#include <QVariant>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace tolvane::json {

namespace {

bool isAbsent(const QJsonValue& v) {
    return v.isUndefined() || v.isNull();
}

// The JSON text of one value, through a one-element array.
QByteArray valueText(const QJsonValue& value) {
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

} // namespace

const char* typeName(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
        return "null";
    case QJsonValue::Bool:
        return "boolean";
    case QJsonValue::Double:
        return "number";
    case QJsonValue::String:
        return "text";
    case QJsonValue::Array:
        return "list";
    case QJsonValue::Object:
        return "object";
    case QJsonValue::Undefined:
        break;
    }
    return "nothing";
}

void FieldReader::fail(const QString& key, const char* expected, const QJsonValue& got) const {
    throw TypeError(std::string(m_record) + "." + key.toStdString() + ": expected " + expected +
                    ", got " + typeName(got));
}

QString FieldReader::requiredText(const QString& key) const {
    const QJsonValue v = m_object.value(key);
    if (!v.isString())
        fail(key, "text", v);
    return v.toString();
}

QString FieldReader::text(const QString& key, const QString& fallback) const {
    return optionalText(key).value_or(fallback);
}

std::optional<QString> FieldReader::optionalText(const QString& key) const {
    const QJsonValue v = m_object.value(key);
    if (isAbsent(v))
        return std::nullopt;
    if (!v.isString())
        fail(key, "text", v);
    return v.toString();
}

qint64 FieldReader::integer(const QString& key, qint64 fallback) const {
    const QJsonValue v = m_object.value(key);
    if (isAbsent(v))
        return fallback;
    if (!v.isDouble())
        fail(key, "a number", v);
    // Integers that were written as such keep all 64 bits; others go through double.
    const QVariant variant = v.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double d = std::trunc(v.toDouble());
    // Clamp instead of overflowing; JSON cannot carry NaN or infinities.
    constexpr double maxAsDouble = 9223372036854775807.0;
    if (d >= maxAsDouble)
        return std::numeric_limits<qint64>::max();
    if (d <= -maxAsDouble)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(d);
}

bool FieldReader::boolean(const QString& key, bool fallback) const {
    const QJsonValue v = m_object.value(key);
    if (isAbsent(v))
        return fallback;
    if (!v.isBool())
        fail(key, "a boolean", v);
    return v.toBool();
}

QJsonArray FieldReader::list(const QString& key, const QJsonArray& fallback) const {
    const QJsonValue v = m_object.value(key);
    if (isAbsent(v))
        return fallback;
    if (!v.isArray())
        fail(key, "a list", v);
    return v.toArray();
}

void FieldReader::checkTextOrAbsent(const QString& key) const {
    (void)optionalText(key);
}

QStringList texts(const QJsonArray& list, const char* what) {
    QStringList out;
    out.reserve(list.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonValue v = list.at(i);
        if (!v.isString())
            throw TypeError(std::string(what) + "[" + std::to_string(i) + "]: expected text, got " +
                            typeName(v));
        out.append(v.toString());
    }
    return out;
}

QByteArray orderedJsonText(const QJsonObject& object, const QStringList& order) {
    QByteArray out = "{";
    bool first = true;
    auto member = [&](const QString& key) {
        if (!first)
            out += ',';
        first = false;
        out += valueText(QJsonValue(key));
        out += ':';
        out += valueText(object.value(key));
    };
    for (const QString& key : order) {
        if (object.contains(key))
            member(key);
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!order.contains(it.key()))
            member(it.key());
    }
    out += '}';
    return out;
}

} // namespace tolvane::json
