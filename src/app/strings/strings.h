#pragma once

#include "l10n/app_locale.h"
#include "l10n/gen/app_localizations.h"
#include "l10n/gen/str_qml_base.h"
#include "l10n/gen/str_texts.h"

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace tolvane {

// Every user-visible text by key, in the locale resolved from the system's preferred
// languages at the moment of the read (Str::genericError(), Str::codeSentTo(email)).
// UI thread only.
class Str final : public StrTexts<Str> {
public:
    Str() = delete;

    // The catalogue of the current locale; made again only when the resolved locale changes.
    static const AppLocalizations& current();
    // The locale `current()` was last resolved to; empty before the first read.
    static AppLocale currentLocale();

    static QStringList privacyGlanceCollectItems();
    static QStringList privacyGlanceNeverItems();

    // English first, then the catalogue's other locales; the first entry is the fallback.
    static const QList<AppLocale>& supportedLocales();

    // Where the preferred UI languages come from (BCP 47 tags, most preferred first).
    // An empty function restores the system's list.
    using PreferredLanguages = std::function<QStringList()>;
    static void setPreferredLanguagesSource(PreferredLanguages source);
    static QList<AppLocale> preferredLocales();

    // The application's locale-list resolution: resolves like current() and makes the
    // result the process-wide formatting default.
    static AppLocale localeListResolution(const std::optional<QList<AppLocale>>& preferred,
                                          const QList<AppLocale>& supported);
    // Resolves the system's preferred languages against supportedLocales() that way.
    static AppLocale applyPreferredLocales();

    // The formatting default as language_region: "en_US" until the first resolution.
    static QString formattingLocale();
    // A device's last-seen time: the formatting locale's abbreviated date and 24-hour time.
    static QString formatDeviceDate(const QDateTime& when);
};

// Str for QML, registered by the shell as the singleton `Str` (Str.genericError).
class StrQml final : public StrQmlBase {
    Q_OBJECT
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
