#include "app/shell/qml_shell.h"
#include "app/theme/content_width.h"
#include "app/theme/theme.h"
#include "support/system_brightness.h"

#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace tolvane;
using tolvane::test::setSystemBrightness;

namespace {

QColor argb(QRgb value) {
    return QColor::fromRgba(value);
}

// A colour as QML reads it: Theme.color.<name>.
QColor qmlColor(const Theme& theme, const char* name) {
    const ThemeColors colors = theme.property("color").value<ThemeColors>();
    const QMetaObject& meta = ThemeColors::staticMetaObject;
    const int index = meta.indexOfProperty(name);
    return index < 0 ? QColor() : meta.property(index).readOnGadget(&colors).value<QColor>();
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
    void qmlReadsTheValuesByName();
    void contentColumn_data();
    void contentColumn();
    void overlaid_data();
    void overlaid();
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
    QCOMPARE(theme.color().accentOn, accent);
    QCOMPARE(qmlColor(theme, "accentOn"), accent);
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
    QTest::newRow("secondary text")         << "textSecondary"_ba << a(argb(0xFF0F1E3D), 0.6) << a(white, 0.6);
    QTest::newRow("detail text")            << "textDetail"_ba << a(argb(0xFF0F1E3D), 0.62) << a(white, 0.62);
    QTest::newRow("hint text")              << "textHint"_ba << a(argb(0xFF0F1E3D), 0.55) << a(white, 0.55);
    QTest::newRow("subtle text")            << "textSubtle"_ba << a(argb(0xFF0F1E3D), 0.5) << a(white, 0.5);
    QTest::newRow("note text")              << "textNote"_ba << a(argb(0xFF0F1E3D), 0.7) << a(white, 0.7);
    QTest::newRow("raised surface")         << "raised"_ba << white << argb(0xFF16294D);
    QTest::newRow("scrim")                  << "scrim"_ba << a(black, 0.35) << a(black, 0.35);
    QTest::newRow("error")                  << "error"_ba << argb(0xFFE5484D) << argb(0xFFE5484D);
    QTest::newRow("status: protected")      << "statusProtected"_ba << argb(0xFF22C55E) << argb(0xFF22C55E);
    QTest::newRow("status: not protected")  << "statusNotProtected"_ba << argb(0xFFE5484D) << argb(0xFFE5484D);
    // clang-format on
}

void ThemeTest::themeValues() {
    QFETCH(QByteArray, property);
    QFETCH(QColor, light);
    QFETCH(QColor, dark);

    Theme theme{std::chrono::milliseconds(0)}; // the transition has its own test
    QVERIFY(!theme.dark());
    QCOMPARE(qmlColor(theme, property.constData()), light);
    setSystemBrightness(Brightness::Dark);
    QVERIFY(theme.dark());
    QCOMPARE(qmlColor(theme, property.constData()), dark);
}

void ThemeTest::followsTheSystemWhileRunning() {
    Theme theme{std::chrono::milliseconds(0)};
    QSignalSpy changed(&theme, &Theme::changed);
    QCOMPARE(theme.color().background, argb(0xFFF7F9FE));

    setSystemBrightness(Brightness::Dark);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(theme.color().background, argb(0xFF0B1526));
    QCOMPARE(theme.color().accentOn, argb(0xFF7FA8FF));

    setSystemBrightness(Brightness::Dark); // another palette change, the same brightness
    QCOMPARE(changed.count(), 1);

    setSystemBrightness(Brightness::Light);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(theme.color().accentOn, argb(0xFF1E63E9));
    // The sizes do not change with the brightness.
    QCOMPARE(theme.property("size").value<ThemeSizes>().button, 56);
    QCOMPARE(theme.property("radius").value<ThemeRadii>().xxl, 28);
    QCOMPARE(&lightTheme(), &lightTheme());
}

// The colours travel from the old theme to the new one over the transition, and end exactly on
// the new theme's values; the brightness itself flips at once.
void ThemeTest::changeAnimates() {
    Theme theme{std::chrono::milliseconds(200)};
    QSignalSpy changed(&theme, &Theme::changed);
    setSystemBrightness(Brightness::Dark);
    QVERIFY(theme.dark());
    QCOMPARE(theme.color().background, argb(0xFFF7F9FE)); // not yet moved

    QTRY_VERIFY_WITH_TIMEOUT(theme.color().background != argb(0xFFF7F9FE), 1000);
    const QColor midway = theme.color().background;
    if (midway != argb(0xFF0B1526)) {
        QVERIFY(midway.lightness() < QColor(argb(0xFFF7F9FE)).lightness());
        QVERIFY(midway.lightness() > QColor(argb(0xFF0B1526)).lightness());
    }
    QTRY_COMPARE_WITH_TIMEOUT(theme.color().background, argb(0xFF0B1526), 1000);
    QCOMPARE(theme.color().accentOn, argb(0xFF7FA8FF));
    QCOMPARE(theme.color().fieldBorder, darkTheme().fieldBorder);
    QVERIFY(theme.color() == darkTheme()); // every colour, not only the ones named here
    QVERIFY(changed.count() > 2);
}

// Views name the values (Theme.color.textHint, Theme.fontSize.body, …), and their colour
// bindings follow a change of brightness.
void ThemeTest::qmlReadsTheValuesByName() {
    QQmlEngine engine;
    prepareQmlEngine(engine);
    QQmlComponent component(&engine);
    component.setData(R"(import QtQuick
import Tolvane
QtObject {
    property color muted: Theme.color.textHint
    property color badge: Theme.tint(Theme.color.accentOn)
    property int body: Theme.fontSize.body
    property int page: Theme.spacing.s300
    property int card: Theme.radius.xl
    property int button: Theme.size.button
})",
                      QUrl(u"theme.qml"_s));
    const std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    QCOMPARE(object->property("muted").value<QColor>(), lightTheme().textHint);
    QCOMPARE(object->property("body").toInt(), 15);
    QCOMPARE(object->property("page").toInt(), 24);
    QCOMPARE(object->property("card").toInt(), 20);
    QCOMPARE(object->property("button").toInt(), 56);
    QColor badge = argb(0xFF1E63E9);
    badge.setAlphaF(float(Theme::kTintOpacity));
    QCOMPARE(object->property("badge").value<QColor>(), badge);

    setSystemBrightness(Brightness::Dark);
    QTRY_COMPARE(object->property("muted").value<QColor>(), darkTheme().textHint);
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

// A hover or press tint laid on a surface gives the colour the two layers would show together,
// and the surface keeps its own opacity.
void ThemeTest::overlaid_data() {
    QTest::addColumn<QColor>("base");
    QTest::addColumn<QColor>("over");
    QTest::addColumn<double>("opacity");
    QTest::addColumn<QColor>("expected");
    const QColor white(255, 255, 255), black(0, 0, 0);
    QTest::newRow("nothing laid on") << white << black << 0.0 << white;
    QTest::newRow("fully covered") << white << black << 1.0 << black;
    QTest::newRow("half") << white << black << 0.5 << QColor(128, 128, 128);
    QTest::newRow("layer's own alpha counts")
        << white << QColor(0, 0, 0, 128) << 1.0 << QColor(127, 127, 127);
    QTest::newRow("beyond full is full") << white << black << 3.0 << black;
    QTest::newRow("surface's alpha kept")
        << QColor(255, 0, 0, 100) << QColor(0, 0, 255) << 0.5 << QColor(128, 0, 128, 100);
}

void ThemeTest::overlaid() {
    QFETCH(QColor, base);
    QFETCH(QColor, over);
    QFETCH(double, opacity);
    QFETCH(QColor, expected);
    const QColor mixed = Theme::overlaid(base, over, opacity);
    for (const auto& [got, want] :
         {std::pair{mixed.red(), expected.red()}, std::pair{mixed.green(), expected.green()},
          std::pair{mixed.blue(), expected.blue()}, std::pair{mixed.alpha(), expected.alpha()}})
        QVERIFY2(std::abs(got - want) <= 1, qPrintable(mixed.name(QColor::HexArgb)));
}

QTEST_MAIN(ThemeTest)
#include "tst_theme.moc"
