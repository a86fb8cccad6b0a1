#include "app/strings/strings.h"

#include "l10n/date_format.h"
#include "l10n/locale_resolution.h"

#include <QLocale>

#include <memory>

using namespace Qt::StringLiterals;

namespace tolvane {

namespace {

struct Cache {
    AppLocale locale;
    std::unique_ptr<AppLocalizations> catalogue;
    // The last resolution: the same preferred list resolves the same way.
    QList<AppLocale> preferred;
};

Cache& cache() {
    static Cache c;
    return c;
}

Str::PreferredLanguages& preferredSource() {
    static Str::PreferredLanguages source;
    return source;
}

Str::DirectionSink& directionSink() {
    static Str::DirectionSink sink = nullptr;
    return sink;
}

QString& formattingName() {
    static QString name = u"en_US"_s;
    return name;
}

} // namespace

const AppLocalizations& Str::current() {
    Cache& c = cache();
    QList<AppLocale> preferred = preferredLocales();
    if (c.catalogue && preferred == c.preferred)
        return *c.catalogue; // every text a screen reads comes through here
    const AppLocale resolved = basicLocaleListResolution(preferred, supportedLocales());
    c.preferred = std::move(preferred);
    if (!c.catalogue || c.locale != resolved) {
        c.catalogue = lookupAppLocalizations(resolved);
        c.locale = resolved;
    }
    return *c.catalogue;
}

AppLocale Str::currentLocale() {
    return cache().locale;
}

QStringList Str::privacyGlanceCollectItems() {
    const AppLocalizations& t = current();
    return {t.privacyGlanceCollectItem1(), t.privacyGlanceCollectItem3(),
            t.privacyGlanceCollectItem4()};
}

QStringList Str::privacyGlanceNeverItems() {
    const AppLocalizations& t = current();
    return {t.privacyGlanceNeverItem1(), t.privacyGlanceNeverItem2(), t.privacyGlanceNeverItem3(),
            t.privacyGlanceNeverItem4()};
}

const QList<AppLocale>& Str::supportedLocales() {
    static const QList<AppLocale> locales = [] {
        QList<AppLocale> list{AppLocale(u"en"_s)};
        for (const AppLocale& l : AppLocalizations::supportedLocales()) {
            if (l.language() != u"en")
                list << l;
        }
        return list;
    }();
    return locales;
}

void Str::setPreferredLanguagesSource(PreferredLanguages source) {
    preferredSource() = std::move(source);
}

QList<AppLocale> Str::preferredLocales() {
    const PreferredLanguages& source = preferredSource();
    const QStringList tags = source ? source() : QLocale::system().uiLanguages();
    QList<AppLocale> locales;
    for (const QString& tag : tags) {
        const AppLocale l = AppLocale::fromTag(tag);
        if (!l.isEmpty())
            locales << l;
    }
    return locales;
}

AppLocale Str::localeListResolution(const std::optional<QList<AppLocale>>& preferred,
                                    const QList<AppLocale>& supported) {
    const AppLocale resolved =
        basicLocaleListResolution(preferred.value_or(QList<AppLocale>{}), supported);
    QStringList parts{resolved.language()};
    if (!resolved.region().isEmpty())
        parts << resolved.region();
    const QString name = parts.join(u'_');
    // Set only on a change: the toolkit may answer a new default with a locale event.
    if (name != formattingName() || QLocale() != QLocale(name)) {
        formattingName() = name;
        QLocale::setDefault(QLocale(name));
    }
    if (const DirectionSink sink = directionSink())
        sink(resolved.toQLocale().textDirection());
    return resolved;
}

void Str::setDirectionSink(DirectionSink sink) {
    directionSink() = sink;
}

AppLocale Str::applyPreferredLocales() {
    return localeListResolution(preferredLocales(), supportedLocales());
}

QString Str::formattingLocale() {
    return formattingName();
}

QString Str::formatDeviceDate(const QDateTime& when) {
    return formatAbbreviatedDateTime(when, formattingName());
}

} // namespace tolvane
