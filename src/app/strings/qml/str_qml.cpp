#include "app/strings/qml/str_qml.h"

#include <QCoreApplication>
#include <QEvent>

namespace tolvane {

StrQml::StrQml(QObject* parent)
    : StrQmlBase(parent) {
    Str::current();
    m_seen = Str::currentLocale();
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
