#pragma once

#include "json_input.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace devservice {

// Test switches: fail or delay matching /v1/ requests, refuse refreshes.
class Faults {
public:
    // Applies a POST /dev/faults body (see the README); a bad body is a 400 and changes nothing.
    // Answers true when the body asked for all access tokens to expire now.
    bool apply(const QJsonObject& body);
    void clear();
    QJsonObject toJson() const;

    // The failure to answer instead of the real one, counting it off.
    std::optional<ApiError> takeFailure(const QByteArray& method, const QString& path);
    // Milliseconds to hold the request back, counting it off.
    int takeDelay(const QString& path);

    bool refuseRefresh = false;
    int delayMs = 0;

private:
    struct Failure {
        int remaining;
        QString pathPrefix;
        QByteArray method; // empty: any
        int status;
        QString code;
        QString message;
    };
    QList<Failure> m_failures;
    QString m_delayPrefix;
    int m_delayRemaining = -1; // -1: until cleared
};

} // namespace devservice
