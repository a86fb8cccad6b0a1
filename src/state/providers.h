#pragma once

// The four provider kinds and the elements that hold their values: ValueProvider (a service),
// FutureProvider (an AsyncValue), StateProvider (a mutable cell) and NotifierProvider (a
// controller publishing immutable states). container.h explains how to add one.

#include "state/async_value.h"
#include "state/element.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::state {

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

} // namespace tolvane::state
