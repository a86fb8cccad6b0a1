// The nine catalogues: complete, following the text conventions, regional variants
// falling back to their language.
#include "l10n/app_locale.h"
#include "l10n/gen/app_localizations.h"
#include "l10n/gen/app_localizations_es.h"
#include "l10n/gen/app_localizations_fr.h"
#include "l10n/gen/str_qml_base.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QTest>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tolvane {

namespace {

// Reads one catalogue through the generated property table, i.e. every plain key.
class CatalogueView final : public StrQmlBase {
public:
    explicit CatalogueView(const AppLocalizations& t)
        : m_t(t) {}

    QMap<QString, QString> texts() const {
        QMap<QString, QString> out;
        const QMetaObject* mo = &StrQmlBase::staticMetaObject;
        for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
            const QMetaProperty p = mo->property(i);
            out.insert(QString::fromLatin1(p.name()), p.read(this).toString());
        }
        out.insert(u"codeSentTo"_s, codeSentTo(u"ana@example.com"_s));
        out.insert(u"resendIn"_s, resendIn(12345));
        return out;
    }

protected:
    const AppLocalizations& catalogue() const override { return m_t; }

private:
    const AppLocalizations& m_t;
};

QStringList englishKeys() {
    QFile f(QStringLiteral(TOLVANE_L10N_DIR "/app_en.arb"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList keys;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!it.key().startsWith(u'@'))
            keys << it.key();
    }
    return keys;
}

QMap<QString, QString> textsOf(const QString& tag) {
    const auto t = lookupAppLocalizations(AppLocale::fromTag(tag));
    return CatalogueView(*t).texts();
}

const QStringList kLocales{u"ar"_s, u"de"_s,    u"en"_s, u"es"_s, u"es_MX"_s,
                           u"fr"_s, u"fr_CA"_s, u"ja"_s, u"nl"_s};

} // namespace

class TestCatalogue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lookupMakesTheCatalogueOfTheLocale_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("localeName");
        for (const QString& name : kLocales)
            QTest::newRow(qPrintable(name)) << name << name;
        QTest::newRow("es-AR by language") << u"es-AR"_s << u"es"_s;
        QTest::newRow("fr-BE by language") << u"fr-BE"_s << u"fr"_s;
        QTest::newRow("en-GB by language") << u"en-GB"_s << u"en"_s;
        QTest::newRow("de-AT by language") << u"de-AT"_s << u"de"_s;
        QTest::newRow("es-Latn-MX keeps the variant") << u"es-Latn-MX"_s << u"es_MX"_s;
        QTest::newRow("nl-BE") << u"nl_BE"_s << u"nl"_s;
    }

    void lookupMakesTheCatalogueOfTheLocale() {
        QFETCH(QString, tag);
        QFETCH(QString, localeName);
        QCOMPARE(lookupAppLocalizations(AppLocale::fromTag(tag))->localeName(), localeName);
    }

    void lookupRejectsOtherLocales_data() {
        QTest::addColumn<QString>("tag");
        QTest::newRow("pt-BR") << u"pt-BR"_s;
        QTest::newRow("zh-CN") << u"zh-CN"_s;
        QTest::newRow("iw, now he") << u"iw"_s;
    }

    void lookupRejectsOtherLocales() {
        QFETCH(QString, tag);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 lookupAppLocalizations(AppLocale::fromTag(tag)));
    }

    void everyLocaleHasEveryKey_data() {
        QTest::addColumn<QString>("locale");
        for (const QString& name : kLocales)
            QTest::newRow(qPrintable(name)) << name;
    }

    void everyLocaleHasEveryKey() {
        QFETCH(QString, locale);
        const QMap<QString, QString> texts = textsOf(locale);
        const QMap<QString, QString> english = textsOf(u"en"_s);
        QStringList keys = englishKeys();
        QVERIFY(keys.size() > 100);
        keys.sort();
        QCOMPARE(texts.keys(), keys);

        for (auto it = texts.begin(); it != texts.end(); ++it) {
            const QString& text = it.value();
            const QString& en = english.value(it.key());
            const QByteArray what = (locale + u": "_s + it.key()).toUtf8();
            QVERIFY2(!text.trimmed().isEmpty(), what.constData());
            QVERIFY2(!text.contains(u"..."_s), what.constData());
            // Plain apostrophes only; the product name stays as it is.
            QVERIFY2(!text.contains(QChar(0x2019)) && !text.contains(QChar(0x2018)),
                     what.constData());
            QVERIFY2(text.contains(u"TolvaneVPN"_s) == en.contains(u"TolvaneVPN"_s),
                     what.constData());
            QVERIFY2(text.contains(QChar(0x2026)) == en.contains(QChar(0x2026)), what.constData());
            // Right-to-left text points its arrow the other way.
            const QChar arrow = locale == u"ar" ? QChar(0x2190) : QChar(0x2192);
            QVERIFY2(text.contains(arrow) == en.contains(QChar(0x2192)), what.constData());
        }
        // The argument goes in unchanged: no grouping, no other digits.
        QVERIFY(texts.value(u"codeSentTo"_s).contains(u"ana@example.com"_s));
        QVERIFY(texts.value(u"resendIn"_s).contains(u"12345"_s));
    }

    void englishFollowsTheTextConventions_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("ellipsis") << u"trayChooseLocation"_s << u"Choose location\u2026"_s;
        QTest::newRow("arrow")
            << u"privacyControlDeleteDetail"_s
            << u"Settings \u2192 Delete account. Your data is erased within 30 days."_s;
        QTest::newRow("apostrophe")
            << u"vpnTimeout"_s
            << u"The tunnel didn't come up. Check your internet connection and try again."_s;
        QTest::newRow("reserved word") << u"delete"_s << u"Delete"_s;
        QTest::newRow("parameter, integer") << u"resendIn"_s << u"Resend in 12345s"_s;
        QTest::newRow("parameter, text")
            << u"codeSentTo"_s << u"We sent a 6-digit code to ana@example.com"_s;
    }

    void englishFollowsTheTextConventions() {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QCOMPARE(textsOf(u"en"_s).value(key), text);
    }

    void regionalVariantsFallBackToTheirLanguage_data() {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("minOverrides");
        QTest::addColumn<int>("maxOverrides");
        QTest::newRow("es_MX") << u"es_MX"_s << u"es"_s << 30 << 50;
        QTest::newRow("fr_CA") << u"fr_CA"_s << u"fr"_s << 1 << 19;
    }

    void regionalVariantsFallBackToTheirLanguage() {
        QFETCH(QString, variant);
        QFETCH(QString, language);
        QFETCH(int, minOverrides);
        QFETCH(int, maxOverrides);
        const QMap<QString, QString> regional = textsOf(variant);
        const QMap<QString, QString> base = textsOf(language);
        int differing = 0;
        for (auto it = regional.begin(); it != regional.end(); ++it)
            differing += it.value() != base.value(it.key()) ? 1 : 0;
        QVERIFY2(differing >= minOverrides && differing <= maxOverrides,
                 QByteArray::number(differing).constData());
    }

    void regionalClassesDeriveFromTheirLanguage() {
        const auto mx = lookupAppLocalizations(AppLocale(u"es"_s, u"MX"_s));
        QVERIFY(dynamic_cast<const AppLocalizationsEsMx*>(mx.get()));
        QVERIFY(dynamic_cast<const AppLocalizationsEs*>(mx.get()));
        const auto ca = lookupAppLocalizations(AppLocale(u"fr"_s, u"CA"_s));
        QVERIFY(dynamic_cast<const AppLocalizationsFrCa*>(ca.get()));
        QVERIFY(dynamic_cast<const AppLocalizationsFr*>(ca.get()));
    }

    void delegateLooksAtTheLanguageOnly_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<bool>("supported");
        QTest::newRow("de-AT") << u"de-AT"_s << true;
        QTest::newRow("pt-BR") << u"pt-BR"_s << false;
        QTest::newRow("ja-JP") << u"ja-JP"_s << true;
        QTest::newRow("ar-EG") << u"ar-EG"_s << true;
        QTest::newRow("iw-IL, deprecated code") << u"iw-IL"_s << false;
    }

    void delegateLooksAtTheLanguageOnly() {
        QFETCH(QString, tag);
        QFETCH(bool, supported);
        const AppLocalizationsDelegate delegate;
        QCOMPARE(delegate.isSupported(AppLocale::fromTag(tag)), supported);
        QVERIFY(!delegate.shouldReload(delegate));
    }

    void deprecatedCodesAreReplaced_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("name");
        QTest::newRow("iw -> he") << u"iw-IL"_s << u"he_IL"_s;
        QTest::newRow("in -> id") << u"in"_s << u"id"_s;
        QTest::newRow("mo -> ro") << u"mo_MD"_s << u"ro_MD"_s;
        QTest::newRow("ZR -> CD") << u"fr-ZR"_s << u"fr_CD"_s;
        QTest::newRow("DD -> DE") << u"de_DD"_s << u"de_DE"_s;
        QTest::newRow("case and script") << u"ZH-hant-tw"_s << u"zh_Hant_TW"_s;
        QTest::newRow("POSIX name") << u"de_DE.UTF-8@euro"_s << u"de_DE"_s;
        QTest::newRow("numeric region") << u"es-419"_s << u"es_419"_s;
    }

    void deprecatedCodesAreReplaced() {
        QFETCH(QString, tag);
        QFETCH(QString, name);
        QCOMPARE(AppLocale::fromTag(tag).name(), name);
    }
};

} // namespace tolvane

QTEST_GUILESS_MAIN(tolvane::TestCatalogue)
#include "tst_catalogue.moc"
