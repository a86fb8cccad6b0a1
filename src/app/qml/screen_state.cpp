#include "app/qml/screen_state.h"

#include <QCoreApplication>
#include <QEvent>

namespace tolvane {

ScreenState::ScreenState(state::Container& container, QObject* parent)
    : QObject(parent)
    , m_container(container) {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

ScreenState::~ScreenState() = default;

bool ScreenState::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() &&
        (event->type() == QEvent::LocaleChange || event->type() == QEvent::LanguageChange))
        Q_EMIT changed();
    return QObject::eventFilter(watched, event);
}

} // namespace tolvane
