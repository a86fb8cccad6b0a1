#include "app/theme/theme.h"

#include <algorithm>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaProperty>
#include <QPalette>
#include <QStyleHints>

namespace tolvane {

namespace {

QColor rgb(QRgb value) {
    return QColor::fromRgba(value);
}

QColor lerp(const QColor& from, const QColor& to, double t) {
    const auto mix = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                            mix(from.blueF(), to.blueF()), mix(from.alphaF(), to.alphaF()));
}

QColor withOpacity(const QColor& base, double opacity) {
    QColor c(base);
    c.setAlphaF(float(opacity));
    return c;
}

// Both themes come from here; they differ only where the brightness says so.
ThemeColors base(Brightness brightness) {
    const bool dark = brightness == Brightness::Dark;
    const QColor white(Qt::white);
    const QColor black(Qt::black);
    ThemeColors t;
    t.brand = rgb(Brand::blue);
    t.accentOn = Brand::accentOn(brightness);
    t.primary = rgb(Brand::blue);
    t.onPrimary = white;
    t.background = dark ? rgb(0xFF0B1526) : rgb(0xFFF7F9FE);
    t.text = dark ? white : rgb(0xFF0F1E3D);
    t.textSecondary = withOpacity(t.text, 0.6);
    t.textDetail = withOpacity(t.text, 0.62);
    t.textHint = withOpacity(t.text, 0.55);
    t.textSubtle = withOpacity(t.text, 0.5);
    t.textNote = withOpacity(t.text, 0.7);
    t.textButtonLabel = dark ? rgb(Brand::accentOnDark) : rgb(Brand::blue);
    t.fieldFill = dark ? withOpacity(white, 0.06) : white;
    t.fieldBorder = dark ? withOpacity(white, 0.24) : withOpacity(black, 0.12);
    t.fieldFocusedBorder = rgb(Brand::blue);
    t.card = dark ? withOpacity(white, 0.05) : white;
    t.raised = dark ? rgb(0xFF16294D) : white;
    t.scrim = withOpacity(black, 0.35);
    t.shadow = black;
    t.snackBarBackground = dark ? rgb(0xFF1C2C4A) : rgb(0xFF0F1E3D);
    t.snackBarText = white;
    t.divider = dark ? withOpacity(white, 0.12) : withOpacity(black, 0.12);
    t.indicatorInactive = withOpacity(t.text, 0.2);
    t.error = rgb(Brand::notProtectedRed);
    t.statusProtected = rgb(Brand::protectedGreen);
    t.statusInProgress = rgb(Brand::inProgressBlue);
    t.statusNotProtected = rgb(Brand::notProtectedRed);
    t.amber = rgb(Brand::amber);
    t.splashTop = rgb(Brand::splashTop);
    t.splashBottom = rgb(Brand::splashBottom);
    t.splashText = white;
    return t;
}

// Every colour of `to`, the fraction `t` of the way from `from`.
ThemeColors blended(const ThemeColors& from, const ThemeColors& to, double t) {
    ThemeColors out = to;
    const QMetaObject& meta = ThemeColors::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        property.writeOnGadget(&out, lerp(property.readOnGadget(&from).value<QColor>(),
                                          property.readOnGadget(&to).value<QColor>(), t));
    }
    return out;
}

} // namespace

const ThemeColors& lightTheme() {
    static const ThemeColors theme = base(Brightness::Light);
    return theme;
}

const ThemeColors& darkTheme() {
    static const ThemeColors theme = base(Brightness::Dark);
    return theme;
}

QColor Brand::accentOn(Brightness brightness) {
    return rgb(brightness == Brightness::Dark ? accentOnDark : blue);
}

Theme::Theme(QObject* parent)
    : Theme(kTransition, parent) {}

Theme::Theme(std::chrono::milliseconds transition, QObject* parent)
    : QObject(parent)
    , m_dark(systemBrightness() == Brightness::Dark)
    , m_color(m_dark ? darkTheme() : lightTheme()) {
    m_transition.setDuration(int(transition.count()));
    m_transition.setEndValue(1.0);
    connect(&m_transition, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_progress = v.toDouble();
        blend();
        Q_EMIT changed();
    });
    if (!qGuiApp)
        return;
    // A palette change is how a scheme change reaches us on every Qt version.
    qGuiApp->installEventFilter(this);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, &Theme::follow);
#endif
}

Brightness Theme::systemBrightness() {
    if (!qGuiApp)
        return Brightness::Light;
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    switch (QGuiApplication::styleHints()->colorScheme()) {
    case Qt::ColorScheme::Dark:
        return Brightness::Dark;
    case Qt::ColorScheme::Light:
        return Brightness::Light;
    default:
        break;
    }
#endif
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128 ? Brightness::Dark : Brightness::Light;
}

bool Theme::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange)
        follow();
    return QObject::eventFilter(watched, event);
}

void Theme::follow() {
    const bool dark = systemBrightness() == Brightness::Dark;
    if (dark == m_dark)
        return;
    m_dark = dark;
    if (m_transition.duration() > 0) {
        // A reversal mid-way continues from where the colours are now.
        const double start =
            m_transition.state() == QAbstractAnimation::Running ? 1 - m_progress : 0;
        m_transition.stop();
        m_progress = start;
        m_transition.setStartValue(start);
        m_transition.start();
    }
    blend();
    Q_EMIT changed();
}

void Theme::blend() {
    const ThemeColors& to = m_dark ? darkTheme() : lightTheme();
    m_color = m_progress >= 1 ? to : blended(m_dark ? lightTheme() : darkTheme(), to, m_progress);
}

QColor Theme::tint(const QColor& color) {
    return withOpacity(color, kTintOpacity);
}

QColor Theme::overlaid(const QColor& base, const QColor& over, double opacity) {
    const double a = std::clamp(opacity * over.alphaF(), 0.0, 1.0);
    const auto mix = [a](double below, double above) { return below + (above - below) * a; };
    QColor result = QColor::fromRgbF(float(mix(base.redF(), over.redF())),
                                     float(mix(base.greenF(), over.greenF())),
                                     float(mix(base.blueF(), over.blueF())));
    result.setAlphaF(base.alphaF());
    return result;
}

QColor Theme::faceTop(const QColor& tone) {
    return tone.lighter(118);
}

QColor Theme::faceBottom(const QColor& tone) {
    return tone.darker(112);
}

QColor Theme::deepened(const QColor& tone) {
    return tone.darker(135);
}

} // namespace tolvane
