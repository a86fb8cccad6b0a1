#include "tolvane/platform/registry.h"

namespace tolvane::platform {

PluginRegistry& PluginRegistry::global() {
    static PluginRegistry registry;
    return registry;
}

void PluginRegistry::add(const QString& name, std::unique_ptr<QObject> facility) {
    m_order.removeAll(name);
    m_order.append(name);
    m_facilities[name] = std::move(facility);
}

QObject* PluginRegistry::find(const QString& name) const {
    const auto it = m_facilities.find(name);
    return it == m_facilities.end() ? nullptr : it->second.get();
}

QStringList PluginRegistry::names() const {
    return m_order;
}

void PluginRegistry::clear() {
    m_facilities.clear();
    m_order.clear();
}

} // namespace tolvane::platform
