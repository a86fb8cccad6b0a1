#pragma once

#include "app/router/routes.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <QVariantList>

#include <functional>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace tolvane {

// A stack of locations over the route table, with one global redirect function applied to every
// navigation and to the current location whenever `refresh` is called. The QML view stack mirrors
// `locations`.
class Router : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString location READ location NOTIFY currentChanged)
    Q_PROPERTY(tolvane::routes::Screen screen READ screen NOTIFY currentChanged)
    Q_PROPERTY(bool fromSettings READ fromSettings NOTIFY currentChanged)
    Q_PROPERTY(QStringList locations READ locations NOTIFY stackChanged)
    Q_PROPERTY(bool canPop READ canPop NOTIFY stackChanged)
    // The stack for the view, bottom first: {location, screen, viewModule, viewType,
    // fromSettings} per entry.
    Q_PROPERTY(QVariantList pages READ pages NOTIFY stackChanged)

public:
    static constexpr int kRedirectLimit = 5;

    // A new location for the given path (location without query), or nothing to stay.
    using Redirect = std::function<std::optional<QString>(const QString& path)>;

    struct Entry {
        QString location;
        Screen screen = Screen::Unknown;
        View view = notFoundView();
        bool fromSettings = false;
        QHash<QString, QString> parameters;
        bool redirectLimitReached = false; // shown as the unknown-location page

        bool operator==(const Entry&) const = default;
    };

    // Resolves `startLocation` through the redirect at once.
    Router(const QString& startLocation, Redirect redirect, QObject* parent = nullptr);

    QString location() const { return current().location; }
    Screen screen() const { return current().screen; }
    bool fromSettings() const { return current().fromSettings; }
    const Entry& current() const { return m_stack.last(); }
    const QList<Entry>& stack() const { return m_stack; }
    QStringList locations() const;
    QVariantList pages() const;

    // QML's `Router`: the router of the container the user interface is bound to.
    static Router* create(QQmlEngine*, QJSEngine*);

    // Replaces the whole stack with the (redirected) target.
    Q_INVOKABLE void navigate(const QString& location);
    // Adds the (redirected) target on top of the stack.
    Q_INVOKABLE void push(const QString& location);
    // Removes the top screen, without the redirect; false when nothing is below it.
    Q_INVOKABLE bool pop();
    bool canPop() const { return m_stack.size() > 1; }

    // Runs the redirect again on the current location; a redirect replaces the stack.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void currentChanged();
    void stackChanged();

private:
    // Follows redirects from `location`, `redirects` of them already taken.
    Entry resolve(const QString& location, int redirects = 0) const;
    void replaceStack(QList<Entry> stack);

    Redirect m_redirect;
    QList<Entry> m_stack;
};

} // namespace tolvane
