#pragma once

#include "app/strings/strings.h"
#include "l10n/gen/str_qml_base.h"

#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace tolvane {

// Str for QML: the singleton `Str` (Str.genericError).
class StrQml final : public StrQmlBase {
    Q_OBJECT
    QML_NAMED_ELEMENT(Str)
    QML_SINGLETON
    Q_PROPERTY(
        QStringList privacyGlanceCollectItems READ privacyGlanceCollectItems NOTIFY languageChanged)
    Q_PROPERTY(
        QStringList privacyGlanceNeverItems READ privacyGlanceNeverItems NOTIFY languageChanged)

public:
    explicit StrQml(QObject* parent = nullptr);
    static StrQml* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    QStringList privacyGlanceCollectItems() const { return Str::privacyGlanceCollectItems(); }
    QStringList privacyGlanceNeverItems() const { return Str::privacyGlanceNeverItems(); }
    Q_INVOKABLE QString formatDeviceDate(const QDateTime& when) const {
        return Str::formatDeviceDate(when);
    }

public Q_SLOTS:
    // Emits languageChanged when the resolved locale differs from the last one seen.
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    const AppLocalizations& catalogue() const override { return Str::current(); }

private:
    AppLocale m_seen;
};

} // namespace tolvane
