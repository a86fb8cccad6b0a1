#include "tolvane/platform/platform_error.h"

namespace tolvane::platform {

PlatformError::PlatformError(QString code, QString message)
    : m_code(std::move(code))
    , m_message(std::move(message)) {
    m_what = "PlatformError(" + m_code.toStdString();
    if (!m_message.isEmpty())
        m_what += ", " + m_message.toStdString();
    m_what += ")";
}

} // namespace tolvane::platform
