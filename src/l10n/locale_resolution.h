#pragma once

#include "l10n/app_locale.h"

#include <QList>

namespace tolvane {

// The toolkit's basic locale-list resolution: preferred locales in order, a full match
// before a language-and-script or language-and-region match, then a match by language,
// then by region alone; the first supported locale when nothing matches.
// `supported` must not be empty.
AppLocale basicLocaleListResolution(const QList<AppLocale>& preferred,
                                    const QList<AppLocale>& supported);

} // namespace tolvane
