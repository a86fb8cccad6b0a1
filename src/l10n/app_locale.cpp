#include "l10n/app_locale.h"

#include <QHash>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tolvane {

namespace {

// Deprecated ISO 639 codes with a preferred replacement (IANA subtag registry).
QString canonicalLanguage(const QString& code) {
    static const QHash<QString, QString> replaced{
        {u"in"_s, u"id"_s}, {u"iw"_s, u"he"_s}, {u"ji"_s, u"yi"_s},
        {u"jw"_s, u"jv"_s}, {u"mo"_s, u"ro"_s},
    };
    const QString lower = code.toLower();
    return replaced.value(lower, lower);
}

// Deprecated ISO 3166 codes with a preferred replacement.
QString canonicalRegion(const QString& code) {
    static const QHash<QString, QString> replaced{
        {u"BU"_s, u"MM"_s}, {u"DD"_s, u"DE"_s}, {u"FX"_s, u"FR"_s},
        {u"TP"_s, u"TL"_s}, {u"YD"_s, u"YE"_s}, {u"ZR"_s, u"CD"_s},
    };
    const QString upper = code.toUpper();
    return replaced.value(upper, upper);
}

bool isAlpha(QStringView s) {
    for (QChar c : s) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return true;
}

bool isDigits(QStringView s) {
    for (QChar c : s) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

} // namespace

AppLocale::AppLocale(const QString& language, const QString& region, const QString& script)
    : m_language(canonicalLanguage(language))
    , m_script(script.isEmpty() ? QString() : script.left(1).toUpper() + script.mid(1).toLower())
    , m_region(canonicalRegion(region)) {}

AppLocale AppLocale::fromTag(QStringView tag) {
    // POSIX names carry an encoding and a modifier that say nothing about the language.
    QStringView core = tag.trimmed();
    if (const qsizetype dot = core.indexOf(u'.'); dot >= 0)
        core = core.left(dot);
    if (const qsizetype at = core.indexOf(u'@'); at >= 0)
        core = core.left(at);

    const QStringList parts = core.toString().replace(u'_', u'-').split(u'-');
    if (parts.isEmpty() || !isAlpha(parts.first()) || parts.first().size() < 2 ||
        parts.first().size() > 8)
        return {};
    QString script;
    QString region;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString& p = parts.at(i);
        if (i == 1 && p.size() == 4 && isAlpha(p) && script.isEmpty()) {
            script = p;
        } else if (region.isEmpty() &&
                   ((p.size() == 2 && isAlpha(p)) || (p.size() == 3 && isDigits(p)))) {
            region = p;
        } else {
            break; // variants and extensions are not used for matching
        }
    }
    return AppLocale(parts.first(), region, script);
}

QString AppLocale::name() const {
    QStringList parts{m_language};
    if (!m_script.isEmpty())
        parts << m_script;
    if (!m_region.isEmpty())
        parts << m_region;
    return parts.join(u'_');
}

QLocale AppLocale::toQLocale() const {
    return QLocale(name());
}

} // namespace tolvane
