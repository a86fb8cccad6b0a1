#pragma once

// A small state container: providers are global handles (identified by address) to lazily
// built, cached values that live for the whole process unless invalidated.
//
//   watch      read and record a dependency: the watcher is rebuilt when the value changes
//   read       the current value, once
//   listen     a callback with the previous and the new value on every change
//   invalidate drop the value; it is built again on its next use, and its watchers are rebuilt
//
// Four kinds: ValueProvider (a service), FutureProvider (an AsyncValue), StateProvider (a
// mutable cell) and NotifierProvider (a controller publishing immutable states).

#include "app/state/async_value.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class QObject;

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

// ---------------------------------------------------------------------------------------------
// Value provider: an object built once by a factory (a service).

template <class T>
class ValueProvider;

template <class T>
class ValueElement final : public HolderElement<std::shared_ptr<T>> {
public:
    ValueElement(Container& c, const ValueProvider<T>& p)
        : HolderElement<std::shared_ptr<T>>(c, p)
        , m_typed(p) {}
    T& read() { return *this->current(); }

protected:
    void performBuild() override { this->setValue(m_typed.factory()(this->ref())); }

private:
    const ValueProvider<T>& m_typed;
};

template <class T>
class ValueProvider final : public ProviderBase {
public:
    using Element = ValueElement<T>;
    using Exposed = std::shared_ptr<T>;
    using Factory = std::function<std::shared_ptr<T>(Ref&)>;

    ValueProvider(std::string_view name, Factory factory)
        : ProviderBase(name)
        , m_factory(std::move(factory)) {}
    const Factory& factory() const { return m_factory; }
    std::unique_ptr<ElementBase> createElement(Container& c) const override {
        return std::make_unique<Element>(c, *this);
    }

private:
    Factory m_factory;
};

// ---------------------------------------------------------------------------------------------
// Future provider: the result of an asynchronous computation, as an AsyncValue.

template <class T>
class FutureProvider;

template <class T>
class FutureElement final : public HolderElement<AsyncValue<T>> {
public:
    FutureElement(Container& c, const FutureProvider<T>& p)
        : HolderElement<AsyncValue<T>>(c, p)
        , m_typed(p) {}
    ~FutureElement() override {
        // Suspended waiters are abandoned with the container; they must not be resumed.
        m_waiters.clear();
    }

    AsyncValue<T> read() { return this->current(); }

    // The data of the current computation, waiting for it while it loads; rethrows its error.
    QCoro::Task<T> future() {
        std::weak_ptr<int> alive = this->aliveToken();
        for (;;) {
            const AsyncValue<T>& v = this->current();
            if (v.kind() == AsyncValue<T>::Kind::Data)
                co_return *v.valueOrNull();
            if (v.hasError())
                std::rethrow_exception(v.error());
            co_await NextValue{this};
            if (alive.expired())
                throw std::logic_error("state container destroyed while waiting");
        }
    }

protected:
    void performBuild() override {
        const std::uint64_t generation = ++m_generation;
        const auto& old = this->stored();
        this->setValue(old && old->hasValue() ? AsyncValue<T>::reloading(old->valueOrAbsent())
                                              : AsyncValue<T>::loading());
        run(generation);
    }

private:
    struct NextValue {
        FutureElement* element;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { element->m_waiters.push_back(h); }
        void await_resume() const noexcept {}
    };

    QCoro::Task<void> run(std::uint64_t generation) {
        std::weak_ptr<int> alive = this->aliveToken();
        std::optional<AsyncValue<T>> result;
        try {
            result = AsyncValue<T>::data(co_await m_typed.factory()(this->ref()));
        } catch (...) {
            result = AsyncValue<T>::error(std::current_exception());
        }
        if (alive.expired() || generation != m_generation)
            co_return; // superseded by a newer build
        this->setValue(std::move(*result), /*completed=*/true);
        auto waiters = std::exchange(m_waiters, {});
        for (auto h : waiters)
            h.resume();
    }

    const FutureProvider<T>& m_typed;
    std::uint64_t m_generation = 0;
    std::vector<std::coroutine_handle<>> m_waiters;
};

template <class T>
class FutureProvider final : public ProviderBase {
public:
    using Element = FutureElement<T>;
    using Exposed = AsyncValue<T>;
    using Factory = std::function<QCoro::Task<T>(Ref&)>;

    FutureProvider(std::string_view name, Factory factory)
        : ProviderBase(name)
        , m_factory(std::move(factory)) {}
    const Factory& factory() const { return m_factory; }
    std::unique_ptr<ElementBase> createElement(Container& c) const override {
        return std::make_unique<Element>(c, *this);
    }

private:
    Factory m_factory;
};

// ---------------------------------------------------------------------------------------------
// State cell: one mutable value with a fixed initial value.

template <class T>
class StateProvider;

template <class T>
class StateElement final : public HolderElement<T> {
public:
    StateElement(Container& c, const StateProvider<T>& p)
        : HolderElement<T>(c, p)
        , m_typed(p) {}
    T read() { return this->current(); }
    void set(T value) {
        this->ensureBuilt();
        this->setValue(std::move(value));
    }

protected:
    void performBuild() override { this->setValue(m_typed.initial()(this->ref())); }

private:
    const StateProvider<T>& m_typed;
};

template <class T>
class StateProvider final : public ProviderBase {
public:
    using Element = StateElement<T>;
    using Exposed = T;
    using Initial = std::function<T(Ref&)>;

    StateProvider(std::string_view name, Initial initial)
        : ProviderBase(name)
        , m_initial(std::move(initial)) {}
    explicit StateProvider(std::string_view name)
        : StateProvider(name, [](Ref&) { return T{}; }) {}
    const Initial& initial() const { return m_initial; }
    std::unique_ptr<ElementBase> createElement(Container& c) const override {
        return std::make_unique<Element>(c, *this);
    }

private:
    Initial m_initial;
};

// ---------------------------------------------------------------------------------------------
// Notifier provider: a controller whose build() gives the initial state and whose methods
// publish new states. The controller is the provider's notifier and lives as long as the
// container; invalidating the provider runs build() again on the same controller.

template <class N>
class NotifierElement;

class NotifierBase {
public:
    virtual ~NotifierBase() = default;

protected:
    NotifierBase() = default;
    Ref& ref() const { return *m_ref; }
    Container& container() const;
    // Runs `work` after the current build step (or other synchronous work) has finished;
    // dropped when the container goes away first.
    void scheduleMicrotask(std::function<void()> work) const;

private:
    template <class N>
    friend class NotifierElement;
    Ref* m_ref = nullptr;
};

template <class S>
class Notifier : public NotifierBase {
public:
    using State = S;

    virtual S build() = 0;

    // The current state (the one build() gave until the first setState).
    const S& state() const { return m_getState(); }
    // Publishes a new state; listeners hear of it synchronously.
    void setState(S next) { m_setState(std::move(next)); }

private:
    template <class N>
    friend class NotifierElement;
    std::function<const S&()> m_getState;
    std::function<void(S)> m_setState;
};

template <class N>
class NotifierProvider;

template <class N>
class NotifierElement final : public HolderElement<typename N::State> {
public:
    using State = typename N::State;

    NotifierElement(Container& c, const NotifierProvider<N>& p)
        : HolderElement<State>(c, p)
        , m_typed(p) {}
    State read() { return this->current(); }
    N& notifier() {
        this->ensureBuilt();
        return *m_notifier;
    }

protected:
    void performBuild() override {
        if (!m_notifier) {
            m_notifier = m_typed.create();
            m_notifier->m_ref = &this->ref();
            m_notifier->m_getState = [this]() -> const State& {
                if (!this->stored())
                    throw std::logic_error("notifier state read before build() returned");
                return *this->stored();
            };
            m_notifier->m_setState = [this](State s) { this->setValue(std::move(s)); };
        }
        this->setValue(m_notifier->build());
    }

private:
    const NotifierProvider<N>& m_typed;
    std::unique_ptr<N> m_notifier;
};

template <class N>
class NotifierProvider final : public ProviderBase {
public:
    using Element = NotifierElement<N>;
    using Exposed = typename N::State;
    using Create = std::function<std::unique_ptr<N>()>;

    explicit NotifierProvider(
        std::string_view name, Create create = [] { return std::make_unique<N>(); })
        : ProviderBase(name)
        , m_create(std::move(create)) {}
    std::unique_ptr<N> create() const { return m_create(); }
    std::unique_ptr<ElementBase> createElement(Container& c) const override {
        return std::make_unique<Element>(c, *this);
    }

private:
    Create m_create;
};

// ---------------------------------------------------------------------------------------------

class Container {
public:
    Container();
    ~Container();
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // The container the user interface is bound to (set by main).
    static Container* scope();
    static void setScope(Container* container);

    template <class P>
    decltype(auto) read(const P& provider) {
        return element(provider).read();
    }

    template <class P>
    Subscription
    listen(const P& provider,
           std::function<void(const typename P::Exposed&, const typename P::Exposed&)> listener) {
        return element(provider).addListener(std::move(listener));
    }

    void invalidate(const ProviderBase& provider);

    template <class T>
    void set(const StateProvider<T>& provider, T value) {
        element(provider).set(std::move(value));
    }

    template <class N>
    N& notifier(const NotifierProvider<N>& provider) {
        return element(provider).notifier();
    }

    // The eventual data of a future provider.
    template <class T>
    QCoro::Task<T> future(const FutureProvider<T>& provider) {
        return element(provider).future();
    }

    // Whether the provider has been built (and not invalidated since).
    bool isBuilt(const ProviderBase& provider) const;

    template <class P>
    typename P::Element& element(const P& provider) {
        return static_cast<typename P::Element&>(elementFor(provider));
    }

    std::weak_ptr<int> aliveToken() const { return m_alive; }
    QObject* context() const { return m_context.get(); }

private:
    ElementBase& elementFor(const ProviderBase& provider);

    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::unique_ptr<QObject> m_context;
    std::unordered_map<const ProviderBase*, std::unique_ptr<ElementBase>> m_elements;
};

template <class V>
std::weak_ptr<int> HolderElement<V>::aliveToken() const {
    return this->container().aliveToken();
}

// What a provider's factory (or a notifier) holds: the container seen from one element.
class Ref {
public:
    Ref(Container& container, ElementBase& owner)
        : m_container(container)
        , m_owner(owner) {}

    Container& container() const { return m_container; }

    // Reads and records that the owner must be rebuilt when the value changes.
    template <class P>
    decltype(auto) watch(const P& provider) {
        auto& el = m_container.element(provider);
        el.ensureBuilt();
        el.addDependent(&m_owner, DependencyKind::Value);
        return el.read();
    }

    // The eventual data of a future provider; the owner is rebuilt when that provider is
    // rebuilt or invalidated, not when its computation completes.
    template <class T>
    QCoro::Task<T> watchFuture(const FutureProvider<T>& provider) {
        auto& el = m_container.element(provider);
        el.ensureBuilt();
        el.addDependent(&m_owner, DependencyKind::Rebuild);
        return el.future();
    }

    template <class P>
    decltype(auto) read(const P& provider) {
        return m_container.read(provider);
    }

    // A listener that lives until the owner is rebuilt.
    template <class P>
    void
    listen(const P& provider,
           std::function<void(const typename P::Exposed&, const typename P::Exposed&)> listener) {
        m_owner.m_ownedSubscriptions.push_back(m_container.listen(provider, std::move(listener)));
    }

    void invalidate(const ProviderBase& provider) { m_container.invalidate(provider); }
    void invalidateSelf() { m_owner.invalidate(); }

    template <class T>
    void set(const StateProvider<T>& provider, T value) {
        m_container.set(provider, std::move(value));
    }

    template <class N>
    N& notifier(const NotifierProvider<N>& provider) {
        return m_container.notifier(provider);
    }

    // Runs when the owner is rebuilt or the container destroyed.
    void onDispose(std::function<void()> callback) {
        m_owner.m_onDispose.push_back(std::move(callback));
    }

private:
    Container& m_container;
    ElementBase& m_owner;
};

} // namespace tolvane::state
