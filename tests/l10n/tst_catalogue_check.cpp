// The build's catalogue check: the generator refuses catalogues that are incomplete or
// inconsistent, and names the locales and keys at fault.
#include "support/process.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString kSourceDir = QStringLiteral(TOLVANE_L10N_DIR);

QJsonObject readArb(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

bool writeArb(const QString& path, const QJsonObject& o) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           f.write(QJsonDocument(o).toJson()) > 0;
}

// The languages other than English, as the generator lists them.
QString otherLanguages() {
    QStringList names;
    const auto files = QDir(kSourceDir).entryList({u"app_*.arb"_s}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        const QString locale = file.mid(4, file.size() - 8);
        if (!locale.contains(u'_') && locale != u"en")
            names << locale;
    }
    return names.join(u", "_s);
}

struct Run {
    int exitCode = -1;
    QString errors;
};

Run runGenerator(const QString& arbDir, const QString& outDir) {
    QProcess p;
    p.start(QStringLiteral(TOLVANE_PYTHON),
            {kSourceDir + u"/gen_l10n.py"_s, u"--arb-dir"_s, arbDir, u"--out-dir"_s, outDir});
    const tolvane::test::CommandResult r = tolvane::test::finishCommand(p, {}, 60000);
    return {r.exitCode, QString::fromUtf8(r.errors)};
}

} // namespace

class TestCatalogueCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The catalogues as committed pass, so each failure below is its edit's doing.
    void acceptsTheCatalogues() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const Run run = runGenerator(kSourceDir, dir.path());
        QVERIFY2(run.exitCode == 0, qPrintable(run.errors));
        QVERIFY(QFile::exists(dir.filePath(u"app_localizations.h"_s)));
    }

    void rejectsBrokenCatalogue_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("text"); // undefined: remove the key
        QTest::addColumn<QString>("expected");

        QTest::newRow("extra English key")
            << u"en"_s << u"extraKey"_s << QJsonValue(u"Extra"_s)
            << u"key 'extraKey' is missing from locales: "_s + otherLanguages();
        QTest::newRow("key missing in one language")
            << u"nl"_s << u"retry"_s << QJsonValue(QJsonValue::Undefined)
            << u"key 'retry' is missing from locales: nl"_s;
        QTest::newRow("unknown key") << u"de"_s << u"bogusKey"_s << QJsonValue(u"x"_s)
                                     << u"locale de: unknown key 'bogusKey'"_s;
        QTest::newRow("unknown key in a regional file")
            << u"fr_CA"_s << u"bogusKey"_s << QJsonValue(u"x"_s)
            << u"locale fr_CA: unknown key 'bogusKey'"_s;
        QTest::newRow("placeholder renamed")
            << u"fr"_s << u"codeSentTo"_s << QJsonValue(u"Code envoyé à {mail}"_s)
            << u"locale fr: key 'codeSentTo' has placeholders {mail}; English has {email}"_s;
        QTest::newRow("placeholder dropped")
            << u"ja"_s << u"resendIn"_s << QJsonValue(u"再送信"_s)
            << u"locale ja: key 'resendIn' has placeholders none; English has {seconds}"_s;
        QTest::newRow("three dots") << u"es"_s << u"connecting"_s << QJsonValue(u"Conectando..."_s)
                                    << u"locale es: key 'connecting' uses three dots"_s;
        QTest::newRow("empty text") << u"ar"_s << u"skip"_s << QJsonValue(u""_s)
                                    << u"locale ar: key 'skip' has an empty text"_s;
    }

    void rejectsBrokenCatalogue() {
        QFETCH(QString, locale);
        QFETCH(QString, key);
        QFETCH(QJsonValue, text);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString arbDir = dir.filePath(u"arb"_s);
        QVERIFY(QDir().mkpath(arbDir));
        const auto files = QDir(kSourceDir).entryList({u"app_*.arb"_s}, QDir::Files);
        for (const QString& file : files)
            QVERIFY(QFile::copy(kSourceDir + u'/' + file, arbDir + u'/' + file));
        const QString target = arbDir + u"/app_"_s + locale + u".arb"_s;
        if (!QFile::exists(target))
            QSKIP("this locale's catalogue is not there");

        QJsonObject arb = readArb(target);
        if (text.isUndefined())
            arb.remove(key);
        else
            arb.insert(key, text);
        QVERIFY(writeArb(target, arb));

        const Run run = runGenerator(arbDir, dir.filePath(u"out"_s));
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errors.contains(expected), qPrintable(run.errors));
        QVERIFY(!QFile::exists(dir.filePath(u"out/app_localizations.h"_s)));
    }

    void rejectsRegionalTextThatRepeatsItsLanguage() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto files = QDir(kSourceDir).entryList({u"app_*.arb"_s}, QDir::Files);
        for (const QString& file : files)
            QVERIFY(QFile::copy(kSourceDir + u'/' + file, dir.filePath(file)));
        if (!QFile::exists(dir.filePath(u"app_es_MX.arb"_s)))
            QSKIP("no es_MX catalogue yet");
        QJsonObject mx = readArb(dir.filePath(u"app_es_MX.arb"_s));
        mx.insert(u"retry"_s, readArb(dir.filePath(u"app_es.arb"_s)).value(u"retry"_s));
        QVERIFY(writeArb(dir.filePath(u"app_es_MX.arb"_s), mx));

        const Run run = runGenerator(dir.path(), dir.filePath(u"out"_s));
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errors.contains(u"locale es_MX: key 'retry' repeats the text of es"_s),
                 qPrintable(run.errors));
    }
};

QTEST_GUILESS_MAIN(TestCatalogueCheck)
#include "tst_catalogue_check.moc"
