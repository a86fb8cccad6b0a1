#pragma once

#include "tolvane/platform/export.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

namespace tolvane::platform {

// Facility names, one per plug-in.
namespace facility {
inline constexpr const char* pushCore = "push_core";
inline constexpr const char* packageInfo = "package_info";
inline constexpr const char* secureStorage = "secure_storage";
inline constexpr const char* screenInfo = "screen_info";
inline constexpr const char* tray = "tray";
inline constexpr const char* urlLauncher = "url_launcher";
inline constexpr const char* windowManager = "window_manager";
inline constexpr const char* wireguardTunnel = "wireguard_tunnel";
// Registered by the window_manager plug-in beside the window facility.
inline constexpr const char* lifecycle = "lifecycle";
// Registered by the host: later starts of the program (InstanceActivations).
inline constexpr const char* instance = "instance";
} // namespace facility

// Where plug-ins put their facilities and the application finds them by name.
// The host fills the process-wide registry before the application starts; tests fill it with fakes.
class TOLVANE_PLATFORM_EXPORT PluginRegistry {
public:
    static PluginRegistry& global();

    // Replaces any facility registered under the same name. The registry owns it.
    void add(const QString& name, std::unique_ptr<QObject> facility);
    QObject* find(const QString& name) const;
    template <class T>
    T* get(const QString& name) const {
        return qobject_cast<T*>(find(name));
    }
    QStringList names() const; // in registration order
    void clear();

private:
    std::map<QString, std::unique_ptr<QObject>> m_facilities;
    QStringList m_order;
};

} // namespace tolvane::platform
