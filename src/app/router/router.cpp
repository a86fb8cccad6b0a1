#include "app/router/router.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace tolvane {

Router::Router(const QString& startLocation, Redirect redirect, QObject* parent)
    : QObject(parent)
    , m_redirect(std::move(redirect)) {
    m_stack.append(resolve(startLocation));
}

QStringList Router::locations() const {
    QStringList out;
    out.reserve(m_stack.size());
    for (const Entry& e : m_stack)
        out.append(e.location);
    return out;
}

QVariantList Router::pages() const {
    QVariantList out;
    out.reserve(m_stack.size());
    for (const Entry& e : m_stack) {
        out.append(QVariantMap{{u"location"_s, e.location},
                               {u"screen"_s, static_cast<int>(e.screen)},
                               {u"viewModule"_s, e.view.module},
                               {u"viewType"_s, e.view.type},
                               {u"fromSettings"_s, e.fromSettings}});
    }
    return out;
}

Router::Entry Router::resolve(const QString& target, int redirects) const {
    QString location = target;
    for (;; ++redirects) {
        const std::optional<QString> next =
            m_redirect ? m_redirect(locationPath(location)) : std::nullopt;
        if (!next)
            break;
        if (redirects == kRedirectLimit) {
            Entry failed;
            failed.location = location;
            failed.redirectLimitReached = true;
            return failed;
        }
        location = *next;
    }

    Entry entry;
    entry.location = location;
    if (const auto match = matchRoute(locationPath(location))) {
        entry.screen = match->route->screen;
        entry.view = match->route->view;
        entry.fromSettings = match->route->fromSettings;
        entry.parameters = match->parameters;
    }
    return entry;
}

void Router::replaceStack(QList<Entry> stack) {
    if (stack == m_stack)
        return;
    const bool topChanged = stack.last() != m_stack.last();
    m_stack = std::move(stack);
    Q_EMIT stackChanged();
    if (topChanged)
        Q_EMIT currentChanged();
}

void Router::navigate(const QString& location) {
    replaceStack({resolve(location)});
}

void Router::push(const QString& location) {
    QList<Entry> next = m_stack;
    next.append(resolve(location));
    replaceStack(std::move(next));
}

bool Router::pop() {
    if (!canPop())
        return false;
    QList<Entry> next = m_stack;
    next.removeLast();
    replaceStack(std::move(next));
    return true;
}

void Router::refresh() {
    // The redirect runs once per step: it may have effects (a pending action, a claim).
    const std::optional<QString> next =
        m_redirect ? m_redirect(locationPath(location())) : std::nullopt;
    if (next)
        replaceStack({resolve(*next, 1)});
}

} // namespace tolvane
