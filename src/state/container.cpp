#include "state/container.h"

#include <QObject>
#include <QTimer>

#include <stdexcept>
#include <string>

namespace tolvane::state {

namespace {
Container* g_scope = nullptr;
}

ElementBase::ElementBase(Container& container, const ProviderBase& provider)
    : m_container(container)
    , m_provider(provider)
    , m_ref(std::make_unique<Ref>(container, *this)) {}

ElementBase::~ElementBase() {
    dispose();
}

void ElementBase::dispose() {
    m_ownedSubscriptions.clear();
    for (auto& f : std::exchange(m_onDispose, {}))
        f();
}

void ElementBase::ensureBuilt() {
    if (m_built && !m_dirty)
        return;
    if (m_building)
        throw std::logic_error("provider depends on itself: " + std::string(m_provider.name()));
    m_building = true;
    clearDependencies();
    m_ownedSubscriptions.clear();
    for (auto& f : std::exchange(m_onDispose, {}))
        f();
    m_dirty = false;
    try {
        performBuild();
    } catch (...) {
        m_building = false;
        m_built = false;
        throw;
    }
    m_building = false;
    m_built = true;
}

void ElementBase::invalidate() {
    if (!m_built || m_dirty)
        return;
    m_dirty = true;
    const auto dependents = m_dependents;
    for (const auto& [dependent, kind] : dependents)
        dependent->invalidate();
    // Someone is listening: they expect to hear the new value without having to read it.
    if (m_dirty && !m_building && hasListeners())
        ensureBuilt();
}

void ElementBase::notifyDependents(bool completed) {
    const auto dependents = m_dependents;
    for (const auto& [dependent, kind] : dependents) {
        if (completed && kind == DependencyKind::Rebuild)
            continue;
        if (dependent != this)
            dependent->invalidate();
    }
}

void ElementBase::addDependent(ElementBase* dependent, DependencyKind kind) {
    if (dependent == this)
        return;
    auto [it, inserted] = m_dependents.emplace(dependent, kind);
    if (!inserted && kind == DependencyKind::Value)
        it->second = DependencyKind::Value; // the stronger dependency wins
    dependent->m_dependencies.insert(this);
}

void ElementBase::clearDependencies() {
    for (ElementBase* dependency : std::exchange(m_dependencies, {}))
        dependency->m_dependents.erase(this);
}

Container& NotifierBase::container() const {
    return m_ref->container();
}

void NotifierBase::scheduleMicrotask(std::function<void()> work) const {
    QTimer::singleShot(0, container().context(), std::move(work));
}

Container::Container()
    : m_context(std::make_unique<QObject>()) {}

Container::~Container() {
    if (g_scope == this)
        g_scope = nullptr;
    m_alive.reset();
    // Disposal actions may use their element's value (a notifier's own members): run them all
    // while every element is still whole.
    for (auto& [provider, element] : m_elements)
        element->dispose();
    // Elements refer to each other; break the graph before destroying them.
    for (auto& [provider, element] : m_elements) {
        element->m_dependents.clear();
        element->m_dependencies.clear();
    }
    m_elements.clear();
}

Container& Container::scope() {
    if (!g_scope)
        throw std::logic_error("state container used before main set the scope "
                               "(Container::setScope)");
    return *g_scope;
}

bool Container::hasScope() {
    return g_scope != nullptr;
}

void Container::setScope(Container* container) {
    g_scope = container;
}

void Container::invalidate(const ProviderBase& provider) {
    const auto it = m_elements.find(&provider);
    if (it != m_elements.end())
        it->second->invalidate();
}

bool Container::isBuilt(const ProviderBase& provider) const {
    const auto it = m_elements.find(&provider);
    return it != m_elements.end() && it->second->isBuilt();
}

ElementBase& Container::elementFor(const ProviderBase& provider) {
    auto& slot = m_elements[&provider];
    if (!slot)
        slot = provider.createElement(*this);
    return *slot;
}

} // namespace tolvane::state
