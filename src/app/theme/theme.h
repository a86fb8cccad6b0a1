#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QVariantAnimation>

#include <chrono>

namespace tolvane {

enum class Brightness { Light, Dark };

// The values of one theme; the light and the dark one differ only where noted.
struct ThemeValues {
    Brightness brightness;

    QColor primary;    // brand blue in both
    QColor onPrimary;  // white in both
    QColor background; // pages and the app bar
    QColor text;       // app bar title and icons, body text

    int appBarTitleSize = 20;
    int appBarTitleWeight = 700;

    int buttonHeight = 56;
    int buttonRadius = 28;
    int buttonLabelSize = 17;
    int buttonLabelWeight = 600;

    int textButtonLabelSize = 15;
    int textButtonLabelWeight = 600;
    QColor textButtonLabel;

    QColor fieldFill;
    QColor fieldBorder;
    QColor fieldFocusedBorder;
    int fieldRadius = 16;
    int fieldFocusedBorderWidth = 2;
    int fieldPaddingHorizontal = 20;
    int fieldPaddingVertical = 18;

    QColor card;
    int cardRadius = 20;

    QColor snackBarBackground;
    QColor snackBarText;
    int snackBarTextSize = 15;
    int snackBarRadius = 14;

    QColor divider;
    int dividerThickness = 1;
};

// Built once, on first use.
const ThemeValues& lightTheme();
const ThemeValues& darkTheme();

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
// dark setting while the program runs.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QColor brand READ brand CONSTANT)
    Q_PROPERTY(QColor accentOn READ accentOn NOTIFY changed)
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY changed)
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor text READ text NOTIFY changed)
    Q_PROPERTY(int appBarTitleSize READ appBarTitleSize NOTIFY changed)
    Q_PROPERTY(int appBarTitleWeight READ appBarTitleWeight NOTIFY changed)
    Q_PROPERTY(int buttonHeight READ buttonHeight NOTIFY changed)
    Q_PROPERTY(int buttonRadius READ buttonRadius NOTIFY changed)
    Q_PROPERTY(int buttonLabelSize READ buttonLabelSize NOTIFY changed)
    Q_PROPERTY(int buttonLabelWeight READ buttonLabelWeight NOTIFY changed)
    Q_PROPERTY(int textButtonLabelSize READ textButtonLabelSize NOTIFY changed)
    Q_PROPERTY(int textButtonLabelWeight READ textButtonLabelWeight NOTIFY changed)
    Q_PROPERTY(QColor textButtonLabel READ textButtonLabel NOTIFY changed)
    Q_PROPERTY(QColor fieldFill READ fieldFill NOTIFY changed)
    Q_PROPERTY(QColor fieldBorder READ fieldBorder NOTIFY changed)
    Q_PROPERTY(QColor fieldFocusedBorder READ fieldFocusedBorder NOTIFY changed)
    Q_PROPERTY(int fieldRadius READ fieldRadius NOTIFY changed)
    Q_PROPERTY(int fieldFocusedBorderWidth READ fieldFocusedBorderWidth NOTIFY changed)
    Q_PROPERTY(int fieldPaddingHorizontal READ fieldPaddingHorizontal NOTIFY changed)
    Q_PROPERTY(int fieldPaddingVertical READ fieldPaddingVertical NOTIFY changed)
    Q_PROPERTY(QColor card READ card NOTIFY changed)
    Q_PROPERTY(int cardRadius READ cardRadius NOTIFY changed)
    Q_PROPERTY(QColor snackBarBackground READ snackBarBackground NOTIFY changed)
    Q_PROPERTY(QColor snackBarText READ snackBarText NOTIFY changed)
    Q_PROPERTY(int snackBarTextSize READ snackBarTextSize NOTIFY changed)
    Q_PROPERTY(int snackBarRadius READ snackBarRadius NOTIFY changed)
    Q_PROPERTY(QColor divider READ divider NOTIFY changed)
    Q_PROPERTY(int dividerThickness READ dividerThickness NOTIFY changed)
    Q_PROPERTY(QColor protectedColor READ protectedColor CONSTANT)
    Q_PROPERTY(QColor inProgressColor READ inProgressColor CONSTANT)
    Q_PROPERTY(QColor notProtectedColor READ notProtectedColor CONSTANT)
    Q_PROPERTY(QColor amber READ amber CONSTANT)
    Q_PROPERTY(QColor splashTop READ splashTop CONSTANT)
    Q_PROPERTY(QColor splashBottom READ splashBottom CONSTANT)

public:
    static constexpr std::chrono::milliseconds kTransition{200};

    explicit Theme(QObject* parent = nullptr);
    // `transition` 0 switches at once.
    explicit Theme(std::chrono::milliseconds transition, QObject* parent = nullptr);

    // The system's brightness now: its colour scheme where Qt reports one, else the lightness
    // of the application palette's window colour.
    static Brightness systemBrightness();

    const ThemeValues& values() const { return m_dark ? darkTheme() : lightTheme(); }
    bool dark() const { return m_dark; }

    QColor brand() const { return QColor::fromRgba(Brand::blue); }
    QColor accentOn() const;
    QColor primary() const { return blend(&ThemeValues::primary); }
    QColor onPrimary() const { return blend(&ThemeValues::onPrimary); }
    QColor background() const { return blend(&ThemeValues::background); }
    QColor text() const { return blend(&ThemeValues::text); }
    int appBarTitleSize() const { return values().appBarTitleSize; }
    int appBarTitleWeight() const { return values().appBarTitleWeight; }
    int buttonHeight() const { return values().buttonHeight; }
    int buttonRadius() const { return values().buttonRadius; }
    int buttonLabelSize() const { return values().buttonLabelSize; }
    int buttonLabelWeight() const { return values().buttonLabelWeight; }
    int textButtonLabelSize() const { return values().textButtonLabelSize; }
    int textButtonLabelWeight() const { return values().textButtonLabelWeight; }
    QColor textButtonLabel() const { return blend(&ThemeValues::textButtonLabel); }
    QColor fieldFill() const { return blend(&ThemeValues::fieldFill); }
    QColor fieldBorder() const { return blend(&ThemeValues::fieldBorder); }
    QColor fieldFocusedBorder() const { return blend(&ThemeValues::fieldFocusedBorder); }
    int fieldRadius() const { return values().fieldRadius; }
    int fieldFocusedBorderWidth() const { return values().fieldFocusedBorderWidth; }
    int fieldPaddingHorizontal() const { return values().fieldPaddingHorizontal; }
    int fieldPaddingVertical() const { return values().fieldPaddingVertical; }
    QColor card() const { return blend(&ThemeValues::card); }
    int cardRadius() const { return values().cardRadius; }
    QColor snackBarBackground() const { return blend(&ThemeValues::snackBarBackground); }
    QColor snackBarText() const { return blend(&ThemeValues::snackBarText); }
    int snackBarTextSize() const { return values().snackBarTextSize; }
    int snackBarRadius() const { return values().snackBarRadius; }
    QColor divider() const { return blend(&ThemeValues::divider); }
    int dividerThickness() const { return values().dividerThickness; }
    QColor protectedColor() const { return QColor::fromRgba(Brand::protectedGreen); }
    QColor inProgressColor() const { return QColor::fromRgba(Brand::inProgressBlue); }
    QColor notProtectedColor() const { return QColor::fromRgba(Brand::notProtectedRed); }
    QColor amber() const { return QColor::fromRgba(Brand::amber); }
    QColor splashTop() const { return QColor::fromRgba(Brand::splashTop); }
    QColor splashBottom() const { return QColor::fromRgba(Brand::splashBottom); }

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    // A colour of the current theme, on its way from the other one while a change animates.
    QColor blend(QColor ThemeValues::*member) const;

    bool m_dark = false;
    QVariantAnimation m_transition;
    double m_progress = 1; // 1: the change is complete
};

} // namespace tolvane
