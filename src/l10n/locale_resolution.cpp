#include "l10n/locale_resolution.h"

#include <QHash>

#include <optional>

using namespace Qt::StringLiterals;

namespace tolvane {

AppLocale basicLocaleListResolution(const QList<AppLocale>& preferred,
                                    const QList<AppLocale>& supported) {
    Q_ASSERT(!supported.isEmpty());
    if (preferred.isEmpty())
        return supported.first();

    auto full = [](const AppLocale& l) {
        return l.language() + u'_' + l.script() + u'_' + l.region();
    };
    auto langScript = [](const AppLocale& l) { return l.language() + u'_' + l.script(); };
    auto langRegion = [](const AppLocale& l) { return l.language() + u'_' + l.region(); };

    // The first supported locale wins each key.
    QHash<QString, AppLocale> byFull, byLangScript, byLangRegion, byLanguage, byRegion;
    for (const AppLocale& l : supported) {
        byFull.insert(full(l), byFull.value(full(l), l));
        byLangScript.insert(langScript(l), byLangScript.value(langScript(l), l));
        byLangRegion.insert(langRegion(l), byLangRegion.value(langRegion(l), l));
        byLanguage.insert(l.language(), byLanguage.value(l.language(), l));
        byRegion.insert(l.region(), byRegion.value(l.region(), l));
    }

    std::optional<AppLocale> languageMatch;
    std::optional<AppLocale> regionMatch;
    for (qsizetype i = 0; i < preferred.size(); ++i) {
        const AppLocale& user = preferred.at(i);
        if (auto it = byFull.constFind(full(user)); it != byFull.cend())
            return *it;
        if (!user.script().isEmpty()) {
            if (auto it = byLangScript.constFind(langScript(user)); it != byLangScript.cend())
                return *it;
        }
        if (!user.region().isEmpty()) {
            if (auto it = byLangRegion.constFind(langRegion(user)); it != byLangRegion.cend())
                return *it;
        }
        // A language match from a higher-ranked locale beats anything found further down.
        if (languageMatch)
            return *languageMatch;
        if (auto it = byLanguage.constFind(user.language()); it != byLanguage.cend()) {
            languageMatch = *it;
            // The top choice matches at once, unless the next one has the same language
            // and may match more closely.
            const bool nextSameLanguage =
                i + 1 < preferred.size() && preferred.at(i + 1).language() == user.language();
            if (i == 0 && !nextSameLanguage)
                return *languageMatch;
        }
        if (!regionMatch && !user.region().isEmpty()) {
            if (auto it = byRegion.constFind(user.region()); it != byRegion.cend())
                regionMatch = *it;
        }
    }
    if (languageMatch)
        return *languageMatch;
    if (regionMatch)
        return *regionMatch;
    return supported.first();
}

} // namespace tolvane
