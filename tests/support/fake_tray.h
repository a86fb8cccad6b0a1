#pragma once

// Tray, window and lifecycle facilities that show nothing: they record what they are asked, in
// one log, and can hold a call until the test lets it finish.

#include "tolvane/platform/platform_error.h"
#include "tolvane/platform/registry.h"
#include "tolvane/platform/tray_icon.h"
#include "tolvane/platform/window_manager.h"

#include <QCoro/QCoroSignal>
#include <QList>
#include <QStringList>

#include <memory>

namespace tolvane::test {

// A call that waits until released; the test picks the order.
class HeldCall : public QObject {
    Q_OBJECT
public:
    void release() { Q_EMIT released(); }
Q_SIGNALS:
    void released();
};

// What both fakes share: the call log and the holding of calls.
class CallRecorder {
public:
    QStringList* log = nullptr; // every call in order, "tray.icon assets/…", "window.show", …
    bool holdCalls = false;     // calls made while set wait in `held` until released
    QList<HeldCall*> held;
    QString failOn; // a call name ("tray.tooltip") that fails with a platform error

    QCoro::Task<void> record(QString call, QString argument = {}) {
        if (log)
            log->append(argument.isEmpty() ? call : call + u' ' + argument);
        if (call == failOn)
            throw platform::PlatformError(QStringLiteral("failed"),
                                          call + QStringLiteral(" failed"));
        if (holdCalls) {
            auto* gate = new HeldCall;
            held << gate;
            co_await qCoro(gate, &HeldCall::released);
            gate->deleteLater();
        }
    }
};

class FakeTrayIcon : public platform::TrayIcon, public CallRecorder {
public:
    QString icon;
    QString toolTip;
    QList<platform::TrayMenuItem> menu;
    bool destroyed = false;

    QCoro::Task<void> setIcon(QString assetPath) override {
        icon = assetPath;
        co_await record(QStringLiteral("tray.icon"), assetPath);
    }
    QCoro::Task<void> setToolTip(QString text) override {
        toolTip = text;
        co_await record(QStringLiteral("tray.tooltip"), text);
    }
    QCoro::Task<void> setContextMenu(QList<platform::TrayMenuItem> items) override {
        menu = items;
        co_await record(QStringLiteral("tray.menu"));
    }
    QCoro::Task<void> popUpContextMenu() override { co_await record(QStringLiteral("tray.popup")); }
    QCoro::Task<void> destroy() override {
        destroyed = true;
        co_await record(QStringLiteral("tray.destroy"));
    }

    // Keys of the shown menu's items, "-" for a separator, "(key)" for a disabled item.
    QStringList menuKeys() const {
        QStringList keys;
        for (const auto& item : menu) {
            if (item.type == platform::TrayMenuItem::Type::Separator)
                keys << QStringLiteral("-");
            else
                keys << (item.disabled ? u'(' + item.key + u')' : item.key);
        }
        return keys;
    }
    QString labelOf(const QString& key) const {
        for (const auto& item : menu) {
            if (item.key == key)
                return item.label;
        }
        return {};
    }
};

class FakeWindow : public platform::WindowManager, public CallRecorder {
public:
    bool preventClose = false;
    bool visible = true;
    bool destroyed = false;
    int initializations = 0;

    QCoro::Task<void> initialize() override {
        ++initializations;
        co_await record(QStringLiteral("window.initialize"));
    }
    QCoro::Task<void> setPreventClose(bool prevent) override {
        preventClose = prevent;
        co_await record(QStringLiteral("window.preventClose"),
                        prevent ? QStringLiteral("on") : QStringLiteral("off"));
    }
    QCoro::Task<bool> isPreventClose() override {
        co_await record(QStringLiteral("window.isPreventClose"));
        co_return bool(preventClose);
    }
    QCoro::Task<void> show() override {
        visible = true;
        co_await record(QStringLiteral("window.show"));
    }
    QCoro::Task<void> focus() override { co_await record(QStringLiteral("window.focus")); }
    QCoro::Task<void> hide() override {
        visible = false;
        co_await record(QStringLiteral("window.hide"));
    }
    QCoro::Task<void> destroy() override {
        destroyed = true;
        co_await record(QStringLiteral("window.destroy"));
    }
    void attachWindow(QWindow*) override {}

    // The close button: a close request while prevent-close is set, else the window goes.
    void pressClose() {
        if (preventClose)
            Q_EMIT closeRequested();
        else
            visible = false;
    }
};

class FakeLifecycle : public platform::AppLifecycle {
public:
    void resume() { Q_EMIT resumed(); }
};

// The three fakes, registered in `registry` under their facility names.
struct FakeDesktop {
    FakeTrayIcon* tray = nullptr;
    FakeWindow* window = nullptr;
    FakeLifecycle* lifecycle = nullptr;

    static FakeDesktop install(platform::PluginRegistry& registry, QStringList* log = nullptr) {
        FakeDesktop desktop;
        auto tray = std::make_unique<FakeTrayIcon>();
        auto window = std::make_unique<FakeWindow>();
        auto lifecycle = std::make_unique<FakeLifecycle>();
        desktop = {tray.get(), window.get(), lifecycle.get()};
        desktop.tray->log = log;
        desktop.window->log = log;
        registry.add(QString::fromLatin1(platform::facility::tray), std::move(tray));
        registry.add(QString::fromLatin1(platform::facility::windowManager), std::move(window));
        registry.add(QString::fromLatin1(platform::facility::lifecycle), std::move(lifecycle));
        return desktop;
    }
};

} // namespace tolvane::test
