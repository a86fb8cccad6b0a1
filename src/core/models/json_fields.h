#pragma once

// Typed reads of the service's JSON objects. A key counts as absent when it is missing or null;
// a present value of the wrong JSON type throws TypeError.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvane::json {

class FieldReader {
public:
    // `record` names the record in error texts ("VpnLocation").
    FieldReader(const QJsonObject& object, const char* record)
        : m_object(object)
        , m_record(record) {}

    QString requiredText(const QString& key) const;
    QString text(const QString& key, const QString& fallback) const;
    std::optional<QString> optionalText(const QString& key) const;
    // Integral JSON numbers; a non-integral number is truncated toward zero.
    qint64 integer(const QString& key, qint64 fallback) const;
    bool boolean(const QString& key, bool fallback) const;
    QJsonArray list(const QString& key, const QJsonArray& fallback) const;
    // Validates a key that is not kept: text or absent.
    void checkTextOrAbsent(const QString& key) const;

private:
    [[noreturn]] void fail(const QString& key, const char* expected, const QJsonValue& got) const;

    const QJsonObject& m_object;
    const char* m_record;
};

// The name of a JSON value's type, for error texts (never the value itself).
const char* typeName(const QJsonValue& value);

// The elements of a list that must all be text; throws TypeError naming `what` otherwise.
QStringList texts(const QJsonArray& list, const char* what);

// Compact JSON text of `object` whose members appear in `order` first, the rest after them.
// QJsonObject itself always sorts its keys, so a fixed order needs its own encoder.
QByteArray orderedJsonText(const QJsonObject& object, const QStringList& order);

} // namespace tolvane::json
