#pragma once

// A package-information facility that answers as told, counts its reads and can hold its answer
// back until released.

#include "tolvane/platform/package_info.h"
#include "tolvane/platform/platform_error.h"
#include "tolvane/platform/registry.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <chrono>
#include <memory>

namespace tolvane::test {

class FakePackageInfo : public platform::PackageInfo {
public:
    platform::PackageVersion answer{QStringLiteral("1.0.3"), QStringLiteral("2")};
    bool fails = false; // a PlatformError instead of the answer
    int reads = 0;

    FakePackageInfo() { m_gate.setSingleShot(true); }

    // Reads wait from now on until release().
    void hold() { m_gate.start(std::chrono::hours(1)); }
    void release() { m_gate.start(0); }

    QCoro::Task<platform::PackageVersion> read() override {
        ++reads;
        if (m_gate.isActive())
            co_await m_gate;
        if (fails)
            throw platform::PlatformError(QStringLiteral("no_version_block"));
        co_return platform::PackageVersion(answer);
    }

    // Registers a fresh fake as the process's package information and returns it.
    static FakePackageInfo* install() {
        auto info = std::make_unique<FakePackageInfo>();
        auto* raw = info.get();
        platform::PluginRegistry::global().add(QString::fromLatin1(platform::facility::packageInfo),
                                               std::move(info));
        return raw;
    }

private:
    QTimer m_gate;
};

} // namespace tolvane::test
