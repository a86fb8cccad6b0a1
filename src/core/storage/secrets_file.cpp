#include "core/storage/secrets_file.h"

#include "core/models/type_error.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace tolvane::secrets_file {

QJsonObject parse(const QByteArray& content) {
    const QJsonDocument doc = QJsonDocument::fromJson(content);
    return doc.isObject() ? doc.object() : QJsonObject();
}

std::optional<QString> value(const QJsonObject& members, const QString& key) {
    const QJsonValue v = members.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        throw TypeError("secrets file: the value of " + key.toStdString() + " is not text");
    return v.toString();
}

QJsonObject with(QJsonObject members, const QString& key, const std::optional<QString>& value) {
    if (value)
        members.insert(key, *value);
    else
        members.remove(key);
    return members;
}

QByteArray encode(const QJsonObject& members) {
    return QJsonDocument(members).toJson(QJsonDocument::Compact);
}

} // namespace tolvane::secrets_file
