#pragma once

// The machinery under every provider: what the container keeps per provider (an element), how
// elements depend on each other, and how listeners are registered. Providers are in providers.h,
// the container itself and its use in container.h.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::state {

class Container;
class ElementBase;
class Ref;

// A registered callback; removing it is the holder's job (RAII). Safe to outlive the container.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> close)
        : m_close(std::move(close)) {}
    Subscription(Subscription&& other) noexcept
        : m_close(std::exchange(other.m_close, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            close();
            m_close = std::exchange(other.m_close, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { close(); }

    void close() {
        if (auto f = std::exchange(m_close, nullptr))
            f();
    }

private:
    std::function<void()> m_close;
};

class ProviderBase {
public:
    explicit ProviderBase(std::string_view name)
        : m_name(name) {}
    virtual ~ProviderBase() = default;
    ProviderBase(const ProviderBase&) = delete;
    ProviderBase& operator=(const ProviderBase&) = delete;

    std::string_view name() const { return m_name; }
    virtual std::unique_ptr<ElementBase> createElement(Container& container) const = 0;

private:
    std::string_view m_name;
};

// How a watcher depends on an element: on every new value, or only when it is rebuilt
// (a watcher of a future's eventual result does not care that the future completed).
enum class DependencyKind { Value, Rebuild };

// What the container keeps per provider.
class ElementBase {
public:
    ElementBase(Container& container, const ProviderBase& provider);
    virtual ~ElementBase();
    ElementBase(const ElementBase&) = delete;
    ElementBase& operator=(const ElementBase&) = delete;

    Container& container() const { return m_container; }
    const ProviderBase& provider() const { return m_provider; }
    Ref& ref() { return *m_ref; }

    // Builds the value on first use and after an invalidation.
    void ensureBuilt();
    // Drops the value; watchers are invalidated too; rebuilt at once when someone listens.
    void invalidate();
    bool isBuilt() const { return m_built && !m_dirty; }
    // Drops the owned listeners and runs the disposal actions.
    void dispose();

protected:
    virtual void performBuild() = 0;
    virtual bool hasListeners() const = 0;
    // A new value was published: rebuild the watchers (except rebuild-only ones when `completed`).
    void notifyDependents(bool completed);

private:
    friend class Ref;
    friend class Container;

    void addDependent(ElementBase* dependent, DependencyKind kind);
    void clearDependencies();

    Container& m_container;
    const ProviderBase& m_provider;
    std::unique_ptr<Ref> m_ref;
    std::map<ElementBase*, DependencyKind> m_dependents;
    std::set<ElementBase*> m_dependencies;
    std::vector<Subscription> m_ownedSubscriptions;
    std::vector<std::function<void()>> m_onDispose;
    bool m_built = false;
    bool m_dirty = false;
    bool m_building = false;
};

// An element exposing a value of type V to listeners.
template <class V>
class HolderElement : public ElementBase {
public:
    using ElementBase::ElementBase;
    using Listener = std::function<void(const V& previous, const V& next)>;

    const V& current() {
        ensureBuilt();
        return *m_value;
    }

    Subscription addListener(Listener listener) {
        ensureBuilt();
        auto entry = std::make_shared<Listener>(std::move(listener));
        m_listeners.push_back(entry);
        std::weak_ptr<Listener> weak = entry;
        std::weak_ptr<int> alive = aliveToken();
        return Subscription([this, weak, alive] {
            if (alive.expired())
                return;
            std::erase_if(m_listeners, [&](const auto& l) { return l == weak.lock(); });
        });
    }

protected:
    // Publishes a value; listeners and watchers hear of it unless it is the first one.
    void setValue(V value, bool completed = false) {
        std::optional<V> previous = std::exchange(m_value, std::move(value));
        if (previous) {
            const auto listeners = m_listeners; // a listener may unsubscribe while we notify
            for (const auto& l : listeners) {
                if (std::find(m_listeners.begin(), m_listeners.end(), l) != m_listeners.end())
                    (*l)(*previous, *m_value);
            }
            notifyDependents(completed);
        }
    }
    bool hasListeners() const override { return !m_listeners.empty(); }
    const std::optional<V>& stored() const { return m_value; }
    std::weak_ptr<int> aliveToken() const;

private:
    std::optional<V> m_value;
    std::vector<std::shared_ptr<Listener>> m_listeners;
};

} // namespace tolvane::state
