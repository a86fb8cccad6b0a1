#include "app/strings/qml/str_qml.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>

namespace tolvane {

namespace {

// Controls and text items lay out by the application's direction.
void applyLayoutDirection(Qt::LayoutDirection direction) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
        QGuiApplication::layoutDirection() != direction)
        QGuiApplication::setLayoutDirection(direction);
}

} // namespace

StrQml::StrQml(QObject* parent)
    : StrQmlBase(parent) {
    // Resolutions from now on set the direction; the one made before the window is applied here.
    Str::setDirectionSink(&applyLayoutDirection);
    Str::current();
    m_seen = Str::currentLocale();
    if (!m_seen.isEmpty())
        applyLayoutDirection(m_seen.toQLocale().textDirection());
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

StrQml* StrQml::create(QQmlEngine*, QJSEngine*) {
    return new StrQml; // the engine owns a parentless singleton
}

QString StrQml::language() const {
    return Str::currentLocale().name();
}

bool StrQml::rightToLeft() const {
    return Str::currentLocale().toQLocale().textDirection() == Qt::RightToLeft;
}

void StrQml::refresh() {
    // The formatting locale and the layout direction follow the language as the catalogue does.
    Str::applyPreferredLocales();
    Str::current();
    const AppLocale now = Str::currentLocale();
    if (now != m_seen) {
        m_seen = now;
        Q_EMIT languageChanged();
    }
}

bool StrQml::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() &&
        (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange))
        refresh();
    return StrQmlBase::eventFilter(watched, event);
}

} // namespace tolvane
