#pragma once

#include "app/strings/strings.h"
#include "l10n/gen/str_qml_base.h"

#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace tolvane {

// Str for QML: the singleton `Str` (Str.genericError). A binding that calls a function of it
// (Str.codeSentTo(email), Str.formatDeviceDate(when)) also reads `language`, so that it is
// evaluated again when the language changes: `Str.language, Str.codeSentTo(email)`.
// The base by its full name: the QML tools find it only so.
class StrQml final : public tolvane::StrQmlBase {
    Q_OBJECT
    QML_NAMED_ELEMENT(Str)
    QML_SINGLETON
    // The resolved locale's name ("ar", "es_MX").
    Q_PROPERTY(QString language READ language NOTIFY languageChanged)
    // Whether the resolved locale is written right to left; the window mirrors by it.
    Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY languageChanged)
    Q_PROPERTY(
        QStringList privacyGlanceCollectItems READ privacyGlanceCollectItems NOTIFY languageChanged)
    Q_PROPERTY(
        QStringList privacyGlanceNeverItems READ privacyGlanceNeverItems NOTIFY languageChanged)

public:
    explicit StrQml(QObject* parent = nullptr);
    static StrQml* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    QString language() const;
    bool rightToLeft() const;
    QStringList privacyGlanceCollectItems() const { return Str::privacyGlanceCollectItems(); }
    QStringList privacyGlanceNeverItems() const { return Str::privacyGlanceNeverItems(); }
    Q_INVOKABLE QString formatDeviceDate(const QDateTime& when) const {
        return Str::formatDeviceDate(when);
    }

public Q_SLOTS:
    // Resolves the preferred languages again (catalogue, formatting locale, layout direction);
    // emits languageChanged when the resolved locale differs from the last one seen.
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    const AppLocalizations& catalogue() const override { return Str::current(); }

private:
    AppLocale m_seen;
};

} // namespace tolvane
