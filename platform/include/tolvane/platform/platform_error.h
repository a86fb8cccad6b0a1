#pragma once

#include "tolvane/platform/export.h"

#include <QString>

#include <exception>
#include <string>

namespace tolvane::platform {

// A facility refused or failed an operation. `code` is machine-readable; `message` may be empty.
class TOLVANE_PLATFORM_EXPORT PlatformError : public std::exception {
public:
    explicit PlatformError(QString code, QString message = {});
    const QString& code() const noexcept { return m_code; }
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_code;
    QString m_message;
    std::string m_what;
};

} // namespace tolvane::platform
