#include "app/layout/content_width.h"
#include "app/theme/theme.h"
#include "support/system_brightness.h"

#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace tolvane;
using tolvane::test::setSystemBrightness;

namespace {

QColor argb(QRgb value) {
    return QColor::fromRgba(value);
}

} // namespace

class ThemeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { setSystemBrightness(Brightness::Light); }

    void accentOn_data();
    void accentOn();
    void themeValues_data();
    void themeValues();
    void followsTheSystemWhileRunning();
    void changeAnimates();
    void contentColumn_data();
    void contentColumn();
};

void ThemeTest::accentOn_data() {
    QTest::addColumn<Brightness>("brightness");
    QTest::addColumn<QColor>("accent");
    QTest::newRow("light") << Brightness::Light << argb(0xFF1E63E9);
    QTest::newRow("dark") << Brightness::Dark << argb(0xFF7FA8FF);
}

void ThemeTest::accentOn() {
    QFETCH(Brightness, brightness);
    QFETCH(QColor, accent);
    QCOMPARE(Brand::accentOn(brightness), accent);

    setSystemBrightness(brightness);
    Theme theme;
    QCOMPARE(theme.dark(), brightness == Brightness::Dark);
    QCOMPARE(theme.accentOn(), accent);
    QCOMPARE(theme.property("accentOn").value<QColor>(), accent);
}

void ThemeTest::themeValues_data() {
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QColor>("light");
    QTest::addColumn<QColor>("dark");

    const auto a = [](QColor c, double opacity) {
        c.setAlphaF(float(opacity));
        return c;
    };
    const QColor white(Qt::white);
    const QColor black(Qt::black);
    // clang-format off
    QTest::newRow("primary is brand blue")  << "primary"_ba << argb(0xFF1E63E9) << argb(0xFF1E63E9);
    QTest::newRow("on primary")             << "onPrimary"_ba << white << white;
    QTest::newRow("page and app bar")       << "background"_ba << argb(0xFFF7F9FE) << argb(0xFF0B1526);
    QTest::newRow("app bar title")          << "text"_ba << argb(0xFF0F1E3D) << white;
    QTest::newRow("text button label")      << "textButtonLabel"_ba << argb(0xFF1E63E9) << argb(0xFF7FA8FF);
    QTest::newRow("field fill")             << "fieldFill"_ba << white << a(white, 0.06);
    QTest::newRow("field border")           << "fieldBorder"_ba << a(black, 0.12) << a(white, 0.24);
    QTest::newRow("field focused border")   << "fieldFocusedBorder"_ba << argb(0xFF1E63E9) << argb(0xFF1E63E9);
    QTest::newRow("card")                   << "card"_ba << white << a(white, 0.05);
    QTest::newRow("snack bar")              << "snackBarBackground"_ba << argb(0xFF0F1E3D) << argb(0xFF1C2C4A);
    QTest::newRow("snack bar text")         << "snackBarText"_ba << white << white;
    QTest::newRow("divider")                << "divider"_ba << a(black, 0.12) << a(white, 0.12);
    QTest::newRow("status: protected")      << "protectedColor"_ba << argb(0xFF22C55E) << argb(0xFF22C55E);
    QTest::newRow("status: not protected")  << "notProtectedColor"_ba << argb(0xFFE5484D) << argb(0xFFE5484D);
    // clang-format on
}

void ThemeTest::themeValues() {
    QFETCH(QByteArray, property);
    QFETCH(QColor, light);
    QFETCH(QColor, dark);

    Theme theme{std::chrono::milliseconds(0)}; // the transition has its own test
    QVERIFY(!theme.dark());
    QCOMPARE(theme.property(property.constData()).value<QColor>(), light);
    setSystemBrightness(Brightness::Dark);
    QVERIFY(theme.dark());
    QCOMPARE(theme.property(property.constData()).value<QColor>(), dark);
}

void ThemeTest::followsTheSystemWhileRunning() {
    Theme theme{std::chrono::milliseconds(0)};
    QSignalSpy changed(&theme, &Theme::changed);
    QCOMPARE(theme.background(), argb(0xFFF7F9FE));

    setSystemBrightness(Brightness::Dark);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(theme.background(), argb(0xFF0B1526));
    QCOMPARE(theme.accentOn(), argb(0xFF7FA8FF));

    setSystemBrightness(Brightness::Dark); // another palette change, the same brightness
    QCOMPARE(changed.count(), 1);

    setSystemBrightness(Brightness::Light);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(theme.accentOn(), argb(0xFF1E63E9));
    // The sizes do not change with the brightness.
    QCOMPARE(theme.buttonHeight(), 56);
    QCOMPARE(theme.buttonRadius(), 28);
    QCOMPARE(&lightTheme(), &lightTheme());
}

// The colours travel from the old theme to the new one over the transition, and end exactly on
// the new theme's values; the brightness itself flips at once.
void ThemeTest::changeAnimates() {
    Theme theme{std::chrono::milliseconds(200)};
    QSignalSpy changed(&theme, &Theme::changed);
    setSystemBrightness(Brightness::Dark);
    QVERIFY(theme.dark());
    QCOMPARE(theme.background(), argb(0xFFF7F9FE)); // not yet moved

    QTRY_VERIFY_WITH_TIMEOUT(theme.background() != argb(0xFFF7F9FE), 1000);
    const QColor midway = theme.background();
    if (midway != argb(0xFF0B1526)) {
        QVERIFY(midway.lightness() < QColor(argb(0xFFF7F9FE)).lightness());
        QVERIFY(midway.lightness() > QColor(argb(0xFF0B1526)).lightness());
    }
    QTRY_COMPARE_WITH_TIMEOUT(theme.background(), argb(0xFF0B1526), 1000);
    QCOMPARE(theme.accentOn(), argb(0xFF7FA8FF));
    QCOMPARE(theme.fieldBorder(), darkTheme().fieldBorder);
    QVERIFY(changed.count() > 2);
}

void ThemeTest::contentColumn_data() {
    QTest::addColumn<double>("available");
    QTest::addColumn<int>("maxWidth");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("left");
    QTest::newRow("wide window, home") << 1280.0 << ContentWidth::home << 520.0 << 380.0;
    QTest::newRow("wide window, auth") << 1000.0 << ContentWidth::auth << 440.0 << 280.0;
    QTest::newRow("narrower than the cap") << 400.0 << ContentWidth::settings << 400.0 << 0.0;
    QTest::newRow("exactly the cap") << 480.0 << ContentWidth::onboarding << 480.0 << 0.0;
    QTest::newRow("no room") << -5.0 << ContentWidth::devices << 0.0 << 0.0;
}

void ThemeTest::contentColumn() {
    QFETCH(double, available);
    QFETCH(int, maxWidth);
    QFETCH(double, width);
    QFETCH(double, left);
    QCOMPARE(ContentWidth::width(available, maxWidth), width);
    QCOMPARE(ContentWidth::left(available, maxWidth), left);
}

QTEST_MAIN(ThemeTest)
#include "tst_theme.moc"
