#pragma once

#include <QUrl>

class QQmlEngine;

namespace tolvane {

// Makes the application's QML module (screens, theme, texts, router) importable in `engine`.
void prepareQmlEngine(QQmlEngine& engine);

// The root component: TolvaneVpnApp in its window.
QUrl rootComponentUrl();

} // namespace tolvane
