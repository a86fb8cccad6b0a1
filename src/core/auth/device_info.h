#pragma once

#include "tolvane/platform/package_info.h"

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
// The application's package information from the platform facility; none when there is no
// facility or it cannot tell.
QCoro::Task<std::optional<platform::PackageVersion>> packageVersion();

// The device description sent with every sign-in and slot request; "appVersion" (the version
// without build number) only when the package information could be read.
QCoro::Task<QJsonObject> deviceDescription(SecureStore& store);

} // namespace tolvane
