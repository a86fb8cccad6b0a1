#pragma once

// An in-memory stand-in for the protected storage facility, for tests that need a SecureStore
// without the system keychain. `failWith` makes every operation fail with a platform error;
// `writeTakes` makes a write land that long after it was asked, as a keychain's answer would.

#include "tolvane/platform/platform_error.h"
#include "tolvane/platform/registry.h"
#include "tolvane/platform/secure_storage.h"

#include <QCoro/QCoroTimer>
#include <QMap>

#include <chrono>
#include <memory>

namespace tolvane::test {

class FakeSecureStorage : public platform::SecureStorage {
public:
    QMap<QString, QString> entries;
    QString failWith; // a platform error code; empty means the storage works
    std::chrono::milliseconds writeTakes{0};

    QCoro::Task<std::optional<QString>> read(QString key) override {
        check();
        const auto it = entries.constFind(key);
        co_return it == entries.cend() ? std::nullopt : std::optional<QString>(*it);
    }
    QCoro::Task<void> write(QString key, QString value) override {
        check();
        if (writeTakes.count() > 0)
            co_await QCoro::sleepFor(writeTakes);
        entries.insert(key, value);
        co_return;
    }
    QCoro::Task<void> remove(QString key) override {
        check();
        entries.remove(key);
        co_return;
    }

    // Registers a fresh fake as the process's protected storage and returns it.
    static FakeSecureStorage* install() {
        auto fake = std::make_unique<FakeSecureStorage>();
        auto* raw = fake.get();
        platform::PluginRegistry::global().add(
            QString::fromLatin1(platform::facility::secureStorage), std::move(fake));
        return raw;
    }

private:
    void check() const {
        if (!failWith.isEmpty())
            throw platform::PlatformError(failWith, QStringLiteral("storage unavailable"));
    }
};

} // namespace tolvane::test
