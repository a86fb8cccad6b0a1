#pragma once

// A URL launcher facility that records what it is asked to open and opens nothing.

#include "tolvane/platform/registry.h"
#include "tolvane/platform/url_launcher.h"

#include <QList>
#include <QUrl>

#include <memory>

namespace tolvane::test {

class FakeUrlLauncher : public platform::UrlLauncher {
public:
    QList<QUrl> opened;
    bool answer = true; // what open() reports

    bool open(const QUrl& url) override {
        opened << url;
        return answer;
    }

    // Registers a fresh fake as the process's URL launcher and returns it.
    static FakeUrlLauncher* install() {
        auto launcher = std::make_unique<FakeUrlLauncher>();
        auto* raw = launcher.get();
        platform::PluginRegistry::global().add(QString::fromLatin1(platform::facility::urlLauncher),
                                               std::move(launcher));
        return raw;
    }
};

} // namespace tolvane::test
