#pragma once

#include <QString>

#include <exception>
#include <string>

namespace tolvane {

// The one failure type of every service call. `statusCode` is the HTTP status of the answer (0
// when there was none); `error` is the service's error code or one of the client's own:
// "network_error", "unknown_error", "error".
class ApiException : public std::exception {
public:
    ApiException(int statusCode, QString error)
        : m_statusCode(statusCode)
        , m_error(std::move(error))
        , m_what(toString().toStdString()) {}

    int statusCode() const noexcept { return m_statusCode; }
    const QString& error() const noexcept { return m_error; }

    // "ApiException(401, unauthorized)"
    QString toString() const {
        return QStringLiteral("ApiException(%1, %2)").arg(m_statusCode).arg(m_error);
    }
    const char* what() const noexcept override { return m_what.c_str(); }

    friend bool operator==(const ApiException& a, const ApiException& b) {
        return a.m_statusCode == b.m_statusCode && a.m_error == b.m_error;
    }

private:
    int m_statusCode;
    QString m_error;
    std::string m_what;
};

} // namespace tolvane
