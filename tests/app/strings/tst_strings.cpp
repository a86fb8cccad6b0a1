// Str: the current catalogue resolved from the preferred languages, its cache, the
// formatting default and the device date form.
#include "app/strings/qml/str_qml.h"
#include "app/strings/sign_in_error.h"
#include "app/strings/strings.h"
#include "l10n/date_format.h"
#include "l10n/gen/app_localizations_es.h"
#include "l10n/locale_resolution.h"

#include <QJSEngine>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tolvane {

namespace {

QStringList g_preferred;

void prefer(const QStringList& tags) {
    g_preferred = tags;
}

QList<AppLocale> locales(const QStringList& tags) {
    QList<AppLocale> out;
    for (const QString& t : tags)
        out << AppLocale::fromTag(t);
    return out;
}

QStringList names(const QList<AppLocale>& list) {
    QStringList out;
    for (const AppLocale& l : list)
        out << l.name();
    return out;
}

// 7 March 2026, 09:05 local time.
const QDateTime kWhen(QDate(2026, 3, 7), QTime(9, 5));

} // namespace

class TestStrings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        Str::setPreferredLanguagesSource([] { return g_preferred; });
    }

    // Runs first: nothing has resolved the formatting locale yet.
    void formattingDefaultIsUsEnglishUntilResolved() {
        QCOMPARE(Str::formattingLocale(), u"en_US"_s);
        QCOMPARE(Str::formatDeviceDate(kWhen), u"Mar 7, 2026 09:05"_s);
    }

    void supportedLocalesPutEnglishFirst() {
        QCOMPARE(names(Str::supportedLocales()),
                 QStringList({u"en"_s, u"ar"_s, u"de"_s, u"es"_s, u"es_MX"_s, u"fr"_s, u"fr_CA"_s,
                              u"ja"_s, u"nl"_s}));
    }

    void resolvesPreferredLanguages_data() {
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("catalogue");
        QTest::newRow("es-MX") << QStringList{u"es-MX"_s} << u"es_MX"_s;
        QTest::newRow("es-AR") << QStringList{u"es-AR"_s} << u"es"_s;
        QTest::newRow("fr-CA") << QStringList{u"fr-CA"_s} << u"fr_CA"_s;
        QTest::newRow("fr-FR") << QStringList{u"fr-FR"_s} << u"fr"_s;
        QTest::newRow("fr-BE") << QStringList{u"fr-BE"_s} << u"fr"_s;
        QTest::newRow("en-GB") << QStringList{u"en-GB"_s} << u"en"_s;
        QTest::newRow("zh-CN") << QStringList{u"zh-CN"_s} << u"en"_s;
        QTest::newRow("empty") << QStringList{} << u"en"_s;
        QTest::newRow("de") << QStringList{u"de"_s} << u"de"_s;
        QTest::newRow("ja-JP") << QStringList{u"ja-JP"_s} << u"ja"_s;
        QTest::newRow("deprecated iw-IL, then nl")
            << QStringList{u"iw-IL"_s, u"nl-NL"_s} << u"nl"_s;
        QTest::newRow("deprecated iw-IL alone") << QStringList{u"iw-IL"_s} << u"en"_s;
        QTest::newRow("unreadable tags are skipped")
            << QStringList{u""_s, u"-"_s, u"ar-SA"_s} << u"ar"_s;
        QTest::newRow("first language wins over a later exact match")
            << QStringList{u"de-AT"_s, u"es-MX"_s} << u"de"_s;
        QTest::newRow("same language next: the closer match")
            << QStringList{u"fr-CH"_s, u"fr-CA"_s} << u"fr_CA"_s;
        QTest::newRow("unsupported first, language match later")
            << QStringList{u"pt-BR"_s, u"ja"_s} << u"ja"_s;
        QTest::newRow("region alone") << QStringList{u"pt-MX"_s} << u"es_MX"_s;
    }

    void resolvesPreferredLanguages() {
        QFETCH(QStringList, preferred);
        QFETCH(QString, catalogue);
        prefer(preferred);
        QCOMPARE(Str::current().localeName(), catalogue);
        QCOMPARE(Str::currentLocale().name(), catalogue);
    }

    void regionalVariantFallsBackToItsLanguage() {
        prefer({u"es-MX"_s});
        QCOMPARE(Str::current().localeName(), u"es_MX"_s);
        const AppLocalizationsEs spanish;
        // es_MX leaves these to Spanish...
        QCOMPARE(Str::retry(), spanish.retry());
        QCOMPARE(Str::privacyNeverDns(), spanish.privacyNeverDns());
        QCOMPARE(Str::resendIn(5), spanish.resendIn(5));
        // ...and words these its own way.
        QVERIFY(Str::settingsTitle() != spanish.settingsTitle());
        QVERIFY(Str::codeSentTo(u"a@b.c"_s) != spanish.codeSentTo(u"a@b.c"_s));
    }

    void readsShareOneCatalogueUntilTheLanguageChanges() {
        prefer({u"en-US"_s});
        const AppLocalizations* first = &Str::current();
        QCOMPARE(&Str::current(), first);
        QCOMPARE(Str::genericError(), u"Something went wrong. Please try again."_s);

        prefer({u"de-DE"_s});
        QCOMPARE(Str::current().localeName(), u"de"_s);
        QCOMPARE(Str::genericError(), lookupAppLocalizations(AppLocale(u"de"_s))->genericError());
        QVERIFY(Str::genericError() != u"Something went wrong. Please try again."_s);
        const AppLocalizations* german = &Str::current();
        QCOMPARE(&Str::current(), german);
    }

    void parameterisedTexts_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("codeSentTo");
        QTest::addColumn<QString>("resendIn");
        QTest::newRow("empty address")
            << u""_s << 30 << u"We sent a 6-digit code to "_s << u"Resend in 30s"_s;
        QTest::newRow("address unchanged, no grouping")
            << u"{email} <a@b.c>"_s << 1234 << u"We sent a 6-digit code to {email} <a@b.c>"_s
            << u"Resend in 1234s"_s;
    }

    void parameterisedTexts() {
        QFETCH(QString, email);
        QFETCH(int, seconds);
        prefer({u"en"_s});
        QTEST(Str::codeSentTo(email), "codeSentTo");
        QTEST(Str::resendIn(seconds), "resendIn");
    }

    void privacyGlanceLists() {
        prefer({u"en"_s});
        QCOMPARE(Str::privacyGlanceCollectItems(),
                 QStringList({u"Email (only if you sign in)"_s, u"Device name & model"_s,
                              u"Session keys while connected"_s}));
        QCOMPARE(Str::privacyGlanceNeverItems(),
                 QStringList({u"Browsing or traffic"_s, u"DNS queries"_s, u"Connection history"_s,
                              u"Your IP on our servers"_s}));
        prefer({u"ja"_s});
        QCOMPARE(Str::privacyGlanceCollectItems().size(), 3);
        QCOMPARE(Str::privacyGlanceNeverItems().at(3), Str::privacyGlanceNeverItem4());
    }

    void qmlFacadeFollowsTheLanguage() {
        prefer({u"en"_s});
        StrQml qml;
        QSignalSpy changed(&qml, &StrQml::languageChanged);
        QCOMPARE(qml.property("tapToConnect").toString(), u"Tap to connect"_s);
        QCOMPARE(qml.property("delete").toString(), u"Delete"_s);
        QCOMPARE(Str::delete_(), u"Delete"_s);
        QCOMPARE(qml.property("privacyGlanceNeverItems").toStringList().size(), 4);

        qml.refresh();
        QCOMPARE(changed.count(), 0);
        prefer({u"nl-NL"_s});
        qml.refresh();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(qml.property("tapToConnect").toString(), Str::tapToConnect());
        QString viaQml;
        QVERIFY(QMetaObject::invokeMethod(&qml, "resendIn", Q_RETURN_ARG(QString, viaQml),
                                          Q_ARG(int, 7)));
        QCOMPARE(viaQml, Str::resendIn(7));
    }

    void scriptsReadKeysThroughTheFacade_data() {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("result");
        QTest::newRow("reserved word as key") << u"Str.delete"_s << u"Delete"_s;
        QTest::newRow("empty address")
            << u"Str.codeSentTo('')"_s << u"We sent a 6-digit code to "_s;
        QTest::newRow("seconds") << u"Str.resendIn(30)"_s << u"Resend in 30s"_s;
        QTest::newRow("list")
            << u"Str.privacyGlanceNeverItems.join('|')"_s
            << u"Browsing or traffic|DNS queries|Connection history|Your IP on our servers"_s;
    }

    void scriptsReadKeysThroughTheFacade() {
        QFETCH(QString, expression);
        QFETCH(QString, result);
        prefer({u"en"_s});
        QJSEngine js;
        js.globalObject().setProperty(u"Str"_s, js.newQObject(StrQml::create(nullptr, &js)));
        const QJSValue value = js.evaluate(expression);
        QVERIFY2(!value.isError(), qPrintable(value.toString()));
        QCOMPARE(value.toString(), result);
    }

    void resolutionSetsTheFormattingDefault_data() {
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<bool>("absent");
        QTest::addColumn<QString>("formatting");
        QTest::addColumn<QString>("qlocale");
        QTest::newRow("absent") << QStringList{} << true << u"en"_s << u"en_US"_s;
        QTest::newRow("empty") << QStringList{} << false << u"en"_s << u"en_US"_s;
        QTest::newRow("es-MX") << QStringList{u"es-MX"_s} << false << u"es_MX"_s << u"es_MX"_s;
        QTest::newRow("fr-BE") << QStringList{u"fr-BE"_s} << false << u"fr"_s << u"fr_FR"_s;
        QTest::newRow("de-AT") << QStringList{u"de-AT"_s} << false << u"de"_s << u"de_DE"_s;
    }

    void resolutionSetsTheFormattingDefault() {
        QFETCH(QStringList, preferred);
        QFETCH(bool, absent);
        QFETCH(QString, formatting);
        QFETCH(QString, qlocale);
        std::optional<QList<AppLocale>> list;
        if (!absent)
            list = locales(preferred);
        QCOMPARE(Str::localeListResolution(list, Str::supportedLocales()).name(), formatting);
        QCOMPARE(Str::formattingLocale(), formatting);
        QCOMPARE(QLocale().name(), qlocale);
    }

    void deviceDateForm_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::newRow("en_US") << u"en_US"_s << u"Mar 7, 2026 09:05"_s;
        QTest::newRow("de") << u"de"_s << u"7. M\u00e4rz 2026 09:05"_s;
        QTest::newRow("ja") << u"ja"_s << u"2026\u5e743\u67087\u65e5 9:05"_s;
        QTest::newRow("nl") << u"nl"_s << u"7 mrt 2026 09:05"_s;
    }

    void deviceDateForm() {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QCOMPARE(formatAbbreviatedDateTime(kWhen, locale), text);
        // The same instant given in UTC is shown in local time.
        QCOMPARE(formatAbbreviatedDateTime(kWhen.toUTC(), locale), text);
    }

    void deviceDateFollowsTheResolvedLocale() {
        prefer({u"de-CH"_s});
        Str::applyPreferredLocales();
        QCOMPARE(Str::formatDeviceDate(kWhen), u"7. M\u00e4rz 2026 09:05"_s);
        QCOMPARE(Str::formatDeviceDate(QDateTime()), QString());
    }

    // A failed sign-in shows the text of its error code; every other code the generic one.
    void signInErrorMessages_data() {
        prefer({u"en-US"_s});
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("device limit") << u"device_limit_reached"_s << Str::deviceLimitReached();
        QTest::newRow("too many accounts") << u"too_many_accounts"_s << Str::tooManyAccounts();
        QTest::newRow("offline") << u"network_error"_s << Str::offline();
        QTest::newRow("plain error") << u"error"_s << Str::genericError();
        QTest::newRow("other") << u"invalid_code"_s << Str::genericError();
    }
    void signInErrorMessages() {
        QFETCH(QString, code);
        QFETCH(QString, text);
        QCOMPARE(signInErrorMessage(ApiException(400, code)), text);
    }
};

} // namespace tolvane

QTEST_GUILESS_MAIN(tolvane::TestStrings)
#include "tst_strings.moc"
