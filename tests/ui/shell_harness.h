#pragma once

// The real shell (Root.qml with its screen stack, the router and the screens) in a window of its
// own, bound to a fresh container, for tests and the screenshot tool.

#include "app/shell/qml_shell.h"
#include "find_item.h"
#include "state/container.h"

#include <QMouseEvent>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace tolvane::test {

class UiApp {
public:
    UiApp() {
        state::Container::setScope(container.get());
        prepareQmlEngine(*engine);
        engine->load(rootComponentUrl());
        if (!engine->rootObjects().isEmpty())
            window = qobject_cast<QQuickWindow*>(engine->rootObjects().constFirst());
        if (window)
            window->show();
    }
    ~UiApp() {
        engine.reset(); // the screens go before the container they read
        state::Container::setScope(nullptr);
    }

    // The screen on top of the visible stack.
    QQuickItem* currentScreen() const {
        auto* stack = window ? window->findChild<QObject*>(QStringLiteral("screenStack")) : nullptr;
        auto* page = stack ? stack->property("currentItem").value<QQuickItem*>() : nullptr;
        return page ? page->property("screenItem").value<QQuickItem*>() : nullptr;
    }
    QString currentScreenName() const {
        const QQuickItem* screen = currentScreen();
        return screen ? screen->objectName() : QString();
    }
    // A named item inside the screen on top.
    QQuickItem* find(const QString& objectName) const {
        QQuickItem* screen = currentScreen();
        return screen ? screen->findChild<QQuickItem*>(objectName) : nullptr;
    }
    // Whether the item and all its parents are visible.
    static bool shown(const QQuickItem* item) { return item && item->isVisible(); }

    // Whether `screen` comes on top, in a window that is shown, with nothing moving any more,
    // within `timeoutMs`: the wait before a test's first step on a screen.
    bool reach(const QString& screen, int timeoutMs = 10000) const {
        return QTest::qWaitFor([&] { return currentScreenName() == screen; }, timeoutMs) &&
               QTest::qWaitForWindowExposed(window) &&
               QTest::qWaitFor([this] { return settled(); }, timeoutMs);
    }

    // Whether no screen is moving in or out.
    bool settled() const {
        auto* stack = window ? window->findChild<QObject*>(QStringLiteral("screenStack")) : nullptr;
        return stack && !stack->property("busy").toBool();
    }

    // Clicks the item's centre once the screens stopped moving.
    void click(QQuickItem* item) const {
        if (!QTest::qWaitFor([this] { return settled(); }, 5000))
            qWarning("the screens are still moving");
        const QPoint centre =
            item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre);
    }

    // Types like a keyboard into whatever has the focus.
    void type(const QString& text) const {
        for (const QChar c : text)
            QTest::keyClick(window, c.toLatin1());
    }

    std::unique_ptr<state::Container> container = std::make_unique<state::Container>();
    std::unique_ptr<QQmlApplicationEngine> engine = std::make_unique<QQmlApplicationEngine>();
    QQuickWindow* window = nullptr;
};

} // namespace tolvane::test
