#pragma once

#include "l10n/app_locale.h"
#include "l10n/gen/app_localizations.h"
#include "l10n/gen/str_texts.h"

#include <QDateTime>
#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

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

    // Where a resolution's writing direction goes: the window's layout direction, set by the
    // texts' QML side, so that a program without a window (the command line) needs no GUI library.
    using DirectionSink = void (*)(Qt::LayoutDirection);
    static void setDirectionSink(DirectionSink sink);

    // The application's locale-list resolution: resolves like current() and makes the
    // result the process-wide formatting default (and its direction the layout direction).
    static AppLocale localeListResolution(const std::optional<QList<AppLocale>>& preferred,
                                          const QList<AppLocale>& supported);
    // Resolves the system's preferred languages against supportedLocales() that way.
    static AppLocale applyPreferredLocales();

    // The formatting default as language_region: "en_US" until the first resolution.
    static QString formattingLocale();
    // A device's last-seen time: the formatting locale's abbreviated date and 24-hour time.
    static QString formatDeviceDate(const QDateTime& when);
};

} // namespace tolvane
