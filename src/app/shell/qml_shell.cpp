#include "app/shell/qml_shell.h"

#include "app/qml/flag_image_provider.h"
#include "app/shell/qml_modules.h"

#include <QQmlEngine>
#include <QQuickStyle>

#include <mutex>

using namespace Qt::StringLiterals;

namespace tolvane {

void prepareQmlEngine(QQmlEngine& engine) {
    static std::once_flag registered;
    std::call_once(registered, [] {
        // Before any control is created: the screens are drawn in the Material style.
        QQuickStyle::setStyle(u"Material"_s);
        registerQmlModules();
    });
    engine.addImportPath(u"qrc:/qt/qml"_s);
    engine.addImageProvider(FlagImageProvider::kProviderName.toString(), new FlagImageProvider);
}

QUrl rootComponentUrl() {
    return QUrl(u"qrc:/qt/qml/Tolvane/Root.qml"_s);
}

} // namespace tolvane
