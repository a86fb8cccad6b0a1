#pragma once

#include "app/theme/theme_values.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QVariantAnimation>

#include <chrono>

namespace tolvane {

// The colours of each brightness; built once, on first use.
const ThemeColors& lightTheme();
const ThemeColors& darkTheme();

struct Brand {
    static constexpr QRgb blue = 0xFF1E63E9;
    static constexpr QRgb accentOnDark = 0xFF7FA8FF;
    // Status colours: protected, in progress, not protected.
    static constexpr QRgb protectedGreen = 0xFF22C55E;
    static constexpr QRgb inProgressBlue = 0xFF1E63E9;
    static constexpr QRgb notProtectedRed = 0xFFE5484D;
    static constexpr QRgb amber = 0xFFF0B429;
    // The splash gradient, the same in both brightnesses.
    static constexpr QRgb splashTop = 0xFF0F1E3D;
    static constexpr QRgb splashBottom = 0xFF0B1526;

    // The accent for text and icons on cards.
    static QColor accentOn(Brightness brightness);
};

// The current theme for QML (registered as the singleton `Theme`): follows the system's light or
// dark setting while the program runs. Views read every colour, text size, gap, radius and
// control measure from here: Theme.color.text, Theme.fontSize.body, Theme.spacing.s300.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(tolvane::ThemeColors color READ color NOTIFY changed)
    Q_PROPERTY(tolvane::ThemeFontSizes fontSize READ fontSize CONSTANT)
    Q_PROPERTY(tolvane::ThemeSpacing spacing READ spacing CONSTANT)
    Q_PROPERTY(tolvane::ThemeRadii radius READ radius CONSTANT)
    Q_PROPERTY(tolvane::ThemeSizes size READ size CONSTANT)
    Q_PROPERTY(tolvane::ThemeMotion motion READ motion CONSTANT)
    Q_PROPERTY(tolvane::ThemeOpacity opacity READ opacity CONSTANT)

public:
    static constexpr std::chrono::milliseconds kTransition{200};
    // How much of a colour shows through as a tint behind an icon.
    static constexpr double kTintOpacity = 0.14;

    explicit Theme(QObject* parent = nullptr);
    // `transition` 0 switches at once.
    explicit Theme(std::chrono::milliseconds transition, QObject* parent = nullptr);

    // The system's brightness now: its colour scheme where Qt reports one, else the lightness
    // of the application palette's window colour.
    static Brightness systemBrightness();

    bool dark() const { return m_dark; }
    // The current colours, on their way from the other brightness while a change animates.
    const ThemeColors& color() const { return m_color; }
    static ThemeFontSizes fontSize() { return {}; }
    static ThemeSpacing spacing() { return {}; }
    static ThemeRadii radius() { return {}; }
    static ThemeSizes size() { return {}; }
    static ThemeMotion motion() { return {}; }
    static ThemeOpacity opacity() { return {}; }

    // `color` as a faint tint, the fill of an icon's badge.
    Q_INVOKABLE static QColor tint(const QColor& color);
    // The light top and the dark bottom of a round face's gradient in the colour `tone`.
    Q_INVOKABLE static QColor faceTop(const QColor& tone);
    Q_INVOKABLE static QColor faceBottom(const QColor& tone);
    // `base` with `over` laid on it at `opacity`, as one opaque colour: a surface that shows a
    // hover or a press without a second item over it.
    Q_INVOKABLE static QColor overlaid(const QColor& base, const QColor& over, double opacity);
    // `tone` deepened until text in it reads on a light page.
    Q_INVOKABLE static QColor deepened(const QColor& tone);

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void blend();

    bool m_dark = false;
    QVariantAnimation m_transition;
    double m_progress = 1; // 1: the change is complete
    ThemeColors m_color;
};

} // namespace tolvane
