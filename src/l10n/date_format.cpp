#include "l10n/date_format.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>

#include <memory>

namespace tolvane {

namespace {

QString fromIcu(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

} // namespace

QString formatAbbreviatedDateTime(const QDateTime& when, const QString& localeName) {
    if (!when.isValid())
        return {};
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(localeName.toUtf8().constData());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status))
        return {};
    const icu::UnicodeString date = generator->getBestPattern(u"yMMMd", status);
    const icu::UnicodeString time = generator->getBestPattern(u"Hm", status);
    if (U_FAILURE(status))
        return {};

    icu::SimpleDateFormat format(date + u" " + time, locale, status);
    if (U_FAILURE(status))
        return {};
    // Local time as Qt sees it, so the text agrees with the rest of the interface.
    const QDateTime local = when.toLocalTime();
    format.adoptTimeZone(new icu::SimpleTimeZone(local.offsetFromUtc() * 1000, u"local"));
    icu::UnicodeString out;
    format.format(UDate(local.toMSecsSinceEpoch()), out);
    return fromIcu(out);
}

} // namespace tolvane
