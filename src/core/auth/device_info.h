#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tolvane {

class SecureStore;

// The operating system this build runs on, as the service knows it.
QString devicePlatform();
// The computer's name; the local host name when the system gives none.
QString deviceName();
// The application's version without build number; none when it cannot be read.
std::optional<QString> applicationVersion();

// The device description sent with every sign-in and slot request.
QCoro::Task<QJsonObject> deviceDescription(SecureStore& store);

} // namespace tolvane
