#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace devservice {

// A refusal answered as {"error": code, "message": text} with the given status.
struct ApiError {
    int status;
    QString code;
    QString message;
};

[[noreturn]] void fail(int status, const QString& code, const QString& message = {});
[[noreturn]] void badRequest(const QString& message);

// The request body as a JSON object; an empty body counts as {}.
QJsonObject bodyObject(const QByteArray& body);

// Field readers: a wrong type, or a required field that is absent or null, is a 400.
QString requireText(const QJsonObject& o, const QString& key, qsizetype maxLength = 256);
std::optional<QString> optionalText(const QJsonObject& o, const QString& key,
                                    qsizetype maxLength = 256);
bool requireBool(const QJsonObject& o, const QString& key);
std::optional<bool> optionalBool(const QJsonObject& o, const QString& key);
std::optional<qint64> optionalInt(const QJsonObject& o, const QString& key, qint64 min, qint64 max);
QJsonObject requireObject(const QJsonObject& o, const QString& key);

QString isoTime(const QDateTime& t);

} // namespace devservice
