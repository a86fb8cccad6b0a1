#include "app/theme/theme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>

namespace tolvane {

namespace {

QColor rgb(QRgb value) {
    return QColor::fromRgba(value);
}

QColor withOpacity(Qt::GlobalColor base, double opacity) {
    QColor c(base);
    c.setAlphaF(float(opacity));
    return c;
}

QColor lerp(const QColor& from, const QColor& to, double t) {
    const auto mix = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                            mix(from.blueF(), to.blueF()), mix(from.alphaF(), to.alphaF()));
}

// Both themes come from here; they differ only where the brightness says so.
ThemeValues base(Brightness brightness) {
    const bool dark = brightness == Brightness::Dark;
    ThemeValues t{};
    t.brightness = brightness;
    t.primary = rgb(Brand::blue);
    t.onPrimary = QColor(Qt::white);
    t.background = dark ? rgb(0xFF0B1526) : rgb(0xFFF7F9FE);
    t.text = dark ? QColor(Qt::white) : rgb(0xFF0F1E3D);
    t.textButtonLabel = dark ? rgb(Brand::accentOnDark) : rgb(Brand::blue);
    t.fieldFill = dark ? withOpacity(Qt::white, 0.06) : QColor(Qt::white);
    t.fieldBorder = dark ? withOpacity(Qt::white, 0.24) : withOpacity(Qt::black, 0.12);
    t.fieldFocusedBorder = rgb(Brand::blue);
    t.card = dark ? withOpacity(Qt::white, 0.05) : QColor(Qt::white);
    t.snackBarBackground = dark ? rgb(0xFF1C2C4A) : rgb(0xFF0F1E3D);
    t.snackBarText = QColor(Qt::white);
    t.divider = dark ? withOpacity(Qt::white, 0.12) : withOpacity(Qt::black, 0.12);
    return t;
}

} // namespace

const ThemeValues& lightTheme() {
    static const ThemeValues theme = base(Brightness::Light);
    return theme;
}

const ThemeValues& darkTheme() {
    static const ThemeValues theme = base(Brightness::Dark);
    return theme;
}

QColor Brand::accentOn(Brightness brightness) {
    return rgb(brightness == Brightness::Dark ? accentOnDark : blue);
}

Theme::Theme(QObject* parent)
    : Theme(kTransition, parent) {}

Theme::Theme(std::chrono::milliseconds transition, QObject* parent)
    : QObject(parent)
    , m_dark(systemBrightness() == Brightness::Dark) {
    m_transition.setDuration(int(transition.count()));
    m_transition.setEndValue(1.0);
    connect(&m_transition, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_progress = v.toDouble();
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
    Q_EMIT changed();
}

QColor Theme::blend(QColor ThemeValues::*member) const {
    const QColor to = values().*member;
    if (m_progress >= 1)
        return to;
    const QColor from = (m_dark ? lightTheme() : darkTheme()).*member;
    return lerp(from, to, m_progress);
}

QColor Theme::accentOn() const {
    const QColor to = Brand::accentOn(values().brightness);
    if (m_progress >= 1)
        return to;
    const QColor from = Brand::accentOn(m_dark ? Brightness::Light : Brightness::Dark);
    return lerp(from, to, m_progress);
}

} // namespace tolvane
