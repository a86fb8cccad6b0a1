#pragma once

// A sign-in answer of the service: tokens named after the user, and this device registered.

#include <QJsonObject>
#include <QString>

namespace tolvane::test {

inline QJsonObject signInSession(const QString& userId, bool guest, const QString& email = {}) {
    QJsonObject user{{QStringLiteral("id"), userId}, {QStringLiteral("isGuest"), guest}};
    if (!email.isEmpty())
        user.insert(QStringLiteral("email"), email);
    return QJsonObject{
        {QStringLiteral("accessToken"), QStringLiteral("access-") + userId},
        {QStringLiteral("refreshToken"), QStringLiteral("refresh-") + userId},
        {QStringLiteral("user"), user},
        {QStringLiteral("device"), QJsonObject{{QStringLiteral("id"), QStringLiteral("dev-1")}}}};
}

} // namespace tolvane::test
