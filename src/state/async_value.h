#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tolvane::state {

// The exposed value of a future provider: loading, data or error.
// While it reloads after an invalidation it is loading but still carries its previous data.
template <class T>
class AsyncValue {
public:
    enum class Kind { Loading, Data, Error };

    static AsyncValue loading() { return AsyncValue(Kind::Loading, std::nullopt, nullptr); }
    static AsyncValue reloading(std::optional<T> previous) {
        return AsyncValue(Kind::Loading, std::move(previous), nullptr);
    }
    static AsyncValue data(T value) { return AsyncValue(Kind::Data, std::move(value), nullptr); }
    static AsyncValue error(std::exception_ptr error) {
        return AsyncValue(Kind::Error, std::nullopt, std::move(error));
    }

    Kind kind() const { return m_kind; }
    bool isLoading() const { return m_kind == Kind::Loading; }
    bool hasError() const { return m_kind == Kind::Error; }
    bool isReloading() const { return m_kind == Kind::Loading && m_value.has_value(); }
    // True with data, and while reloading with the previous data.
    bool hasValue() const { return m_value.has_value(); }

    // The value-or-absent read: the data (or the previous data while reloading); nothing while
    // first loading or after an error.
    const T* valueOrNull() const { return m_value ? &*m_value : nullptr; }
    std::optional<T> valueOrAbsent() const { return m_value; }

    // The data; rethrows the error; throws std::logic_error while loading without data.
    const T& value() const {
        if (m_kind == Kind::Error)
            std::rethrow_exception(m_error);
        if (!m_value)
            throw std::logic_error("AsyncValue: still loading");
        return *m_value;
    }
    std::exception_ptr error() const { return m_error; }

private:
    AsyncValue(Kind kind, std::optional<T> value, std::exception_ptr error)
        : m_kind(kind)
        , m_value(std::move(value))
        , m_error(std::move(error)) {}

    Kind m_kind;
    std::optional<T> m_value;
    std::exception_ptr m_error;
};

} // namespace tolvane::state
