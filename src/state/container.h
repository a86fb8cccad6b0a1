#pragma once

// A small state container: providers are global handles (identified by address) to lazily
// built, cached values that live for the whole process unless invalidated.
//
//   watch      read and record a dependency: the watcher is rebuilt when the value changes
//   read       the current value, once
//   listen     a callback with the previous and the new value on every change
//   invalidate drop the value; it is built again on its next use, and its watchers are rebuilt
//
// Four kinds (providers.h): ValueProvider (a service), FutureProvider (an AsyncValue),
// StateProvider (a mutable cell) and NotifierProvider (a controller publishing immutable states).
//
// Adding a provider: one constant in the header of the area that owns the value, built from
// what it watches. Its watchers are rebuilt when a watched provider changes.
//
//   inline const state::ValueProvider<DevicesService> devicesServiceProvider{
//       "devicesServiceProvider", [](state::Ref& ref) {
//           return std::make_shared<DevicesService>(ref.watch(apiClientProvider));
//       }};
//
//   // a future provider: loading, then data or error; reloads on invalidate()
//   inline const state::FutureProvider<QList<DeviceInfo>> devicesProvider{
//       "devicesProvider", [](state::Ref& ref) -> QCoro::Task<QList<DeviceInfo>> {
//           co_return co_await ref.watch(devicesServiceProvider).list();
//       }};
//
//   container.read(devicesProvider);        // AsyncValue<QList<DeviceInfo>>
//   container.invalidate(devicesProvider);  // e.g. after removing a device
//
// A provider used by one source file only is defined there, in an anonymous namespace.

#include "state/element.h"
#include "state/providers.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <unordered_map>

class QObject;

namespace tolvane::state {

class Container {
public:
    Container();
    ~Container();
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // The container the user interface is bound to. Throws std::logic_error until main has set
    // it (and after it has cleared it again): a screen built that early is a programming error.
    static Container& scope();
    static bool hasScope();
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
