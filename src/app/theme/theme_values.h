#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// Declares a theme value once: the field that holds it and the property QML reads, in one line.
// A default value may follow: TOLVANE_THEME_VALUE(int, body) = 15;
#define TOLVANE_THEME_VALUE(Type, name)                                                            \
    Q_PROPERTY(Type name MEMBER name)                                                              \
public:                                                                                            \
    Type name

namespace tolvane {

enum class Brightness { Light, Dark };

// The colours of one brightness (QML: Theme.color). The theme blends every one of them while a
// change of brightness animates.
struct ThemeColors {
    Q_GADGET
    QML_VALUE_TYPE(themeColors)
    QML_UNCREATABLE("The colours come from Theme.color.")

    TOLVANE_THEME_VALUE(QColor, brand);    // brand blue in both
    TOLVANE_THEME_VALUE(QColor, accentOn); // accent for text and icons on cards and pages
    TOLVANE_THEME_VALUE(QColor, primary);  // filled buttons
    TOLVANE_THEME_VALUE(QColor, onPrimary);
    TOLVANE_THEME_VALUE(QColor, background); // pages and the app bar
    TOLVANE_THEME_VALUE(QColor, text);       // titles, body text, icons
    // The text colour, muted: subtitles and introductions (60 %), the detail under a list label
    // (62 %), hints, legal lines and icons inside fields (55 %), separators and chevrons (50 %),
    // a note beside an action (70 %).
    TOLVANE_THEME_VALUE(QColor, textSecondary);
    TOLVANE_THEME_VALUE(QColor, textDetail);
    TOLVANE_THEME_VALUE(QColor, textHint);
    TOLVANE_THEME_VALUE(QColor, textSubtle);
    TOLVANE_THEME_VALUE(QColor, textNote);
    TOLVANE_THEME_VALUE(QColor, textButtonLabel);
    TOLVANE_THEME_VALUE(QColor, fieldFill);
    TOLVANE_THEME_VALUE(QColor, fieldBorder); // also the outline of cards that act as buttons
    TOLVANE_THEME_VALUE(QColor, fieldFocusedBorder);
    TOLVANE_THEME_VALUE(QColor, card);
    TOLVANE_THEME_VALUE(QColor, raised); // what floats above a page: chips, the progress card
    TOLVANE_THEME_VALUE(QColor, scrim);  // covers a page while it waits
    TOLVANE_THEME_VALUE(QColor, shadow);
    TOLVANE_THEME_VALUE(QColor, snackBarBackground);
    TOLVANE_THEME_VALUE(QColor, snackBarText);
    TOLVANE_THEME_VALUE(QColor, divider);
    TOLVANE_THEME_VALUE(QColor, indicatorInactive); // page dots not shown
    TOLVANE_THEME_VALUE(QColor, error);
    // Status: protected, in progress, not protected; the same in both.
    TOLVANE_THEME_VALUE(QColor, statusProtected);
    TOLVANE_THEME_VALUE(QColor, statusInProgress);
    TOLVANE_THEME_VALUE(QColor, statusNotProtected);
    TOLVANE_THEME_VALUE(QColor, amber);
    // The splash, the same in both.
    TOLVANE_THEME_VALUE(QColor, splashTop);
    TOLVANE_THEME_VALUE(QColor, splashBottom);
    TOLVANE_THEME_VALUE(QColor, splashText);

public:
    bool operator==(const ThemeColors&) const = default;
};

// Text sizes in logical pixels (QML: Theme.fontSize). Weights come from QML's Font enumeration.
struct ThemeFontSizes {
    Q_GADGET
    QML_VALUE_TYPE(themeFontSizes)
    QML_UNCREATABLE("The sizes come from Theme.fontSize.")

    TOLVANE_THEME_VALUE(int, caption) = 12;   // legal note, consent line
    TOLVANE_THEME_VALUE(int, footnote) = 13;  // hints, errors, chips, small links, list details
    TOLVANE_THEME_VALUE(int, label) = 14;     // list labels
    TOLVANE_THEME_VALUE(int, body) = 15;      // subtitles, messages, text buttons
    TOLVANE_THEME_VALUE(int, bodyLarge) = 16; // fields, introduction texts
    TOLVANE_THEME_VALUE(int, button) = 17;    // filled buttons
    TOLVANE_THEME_VALUE(int, title) = 20;     // the app bar
    TOLVANE_THEME_VALUE(int, code) = 24;      // the one-time code's characters
    TOLVANE_THEME_VALUE(int, headline) = 26;  // screen titles
    TOLVANE_THEME_VALUE(int, display) = 28;   // introduction titles
    TOLVANE_THEME_VALUE(int, hero) = 44;      // flags in illustrations
    TOLVANE_THEME_VALUE(int, flag) = 26;      // a flag on a card
    TOLVANE_THEME_VALUE(int, timer) = 22;     // the time connected
};

// Gaps, margins and paddings (QML: Theme.spacing), named by their multiple of the 8-pixel unit:
// s100 is 8, s050 is 4, s300 is 24.
struct ThemeSpacing {
    Q_GADGET
    QML_VALUE_TYPE(themeSpacing)
    QML_UNCREATABLE("The spacing comes from Theme.spacing.")

    TOLVANE_THEME_VALUE(int, s025) = 2;
    TOLVANE_THEME_VALUE(int, s050) = 4;
    TOLVANE_THEME_VALUE(int, s075) = 6;
    TOLVANE_THEME_VALUE(int, s100) = 8;
    TOLVANE_THEME_VALUE(int, s150) = 12;
    TOLVANE_THEME_VALUE(int, s175) = 14;
    TOLVANE_THEME_VALUE(int, s200) = 16;
    TOLVANE_THEME_VALUE(int, s250) = 20;
    TOLVANE_THEME_VALUE(int, s300) = 24; // a page's margin
    TOLVANE_THEME_VALUE(int, s350) = 28;
    TOLVANE_THEME_VALUE(int, s400) = 32;
    TOLVANE_THEME_VALUE(int, s500) = 40;
};

// Corner radii (QML: Theme.radius).
struct ThemeRadii {
    Q_GADGET
    QML_VALUE_TYPE(themeRadii)
    QML_UNCREATABLE("The radii come from Theme.radius.")

    TOLVANE_THEME_VALUE(int, s) = 10;   // badges
    TOLVANE_THEME_VALUE(int, m) = 14;   // the snack bar, code boxes
    TOLVANE_THEME_VALUE(int, l) = 16;   // fields
    TOLVANE_THEME_VALUE(int, xl) = 20;  // cards
    TOLVANE_THEME_VALUE(int, xxl) = 28; // filled buttons (half their height)
};

// The measures of the shared controls (QML: Theme.size).
struct ThemeSizes {
    Q_GADGET
    QML_VALUE_TYPE(themeSizes)
    QML_UNCREATABLE("The sizes come from Theme.size.")

    TOLVANE_THEME_VALUE(int, appBar) = 56;
    TOLVANE_THEME_VALUE(int, button) = 56;   // filled buttons' height
    TOLVANE_THEME_VALUE(int, card) = 64;     // a card that acts as a button
    TOLVANE_THEME_VALUE(int, badge) = 36;    // the round badge on such a card
    TOLVANE_THEME_VALUE(int, badgeS) = 32;   // a section's icon badge
    TOLVANE_THEME_VALUE(int, listTile) = 76; // a row of a long list: a flag, two lines, badges
    TOLVANE_THEME_VALUE(int, pill) = 24;     // a rounded label in a list row
    TOLVANE_THEME_VALUE(int, icon) = 24;
    TOLVANE_THEME_VALUE(int, iconXs) = 14;
    TOLVANE_THEME_VALUE(int, iconS) = 16;
    TOLVANE_THEME_VALUE(int, iconM) = 18;
    TOLVANE_THEME_VALUE(int, iconL) = 20;
    TOLVANE_THEME_VALUE(int, iconXl) = 22;
    TOLVANE_THEME_VALUE(int, iconHero) = 48;
    TOLVANE_THEME_VALUE(int, spinner) = 32;
    TOLVANE_THEME_VALUE(int, spinnerS) = 24;
    TOLVANE_THEME_VALUE(int, spinnerM) = 28; // inside a filled button
    TOLVANE_THEME_VALUE(int, border) = 1;
    TOLVANE_THEME_VALUE(int, borderFocused) = 2;
    TOLVANE_THEME_VALUE(int, fieldPaddingHorizontal) = 20;
    TOLVANE_THEME_VALUE(int, fieldPaddingVertical) = 18;
    TOLVANE_THEME_VALUE(int, codeBoxWidth) = 52;
    TOLVANE_THEME_VALUE(int, codeBoxHeight) = 60;
    TOLVANE_THEME_VALUE(int, dot) = 8;         // a page dot
    TOLVANE_THEME_VALUE(int, dotCurrent) = 28; // the current page's dot, wide
    TOLVANE_THEME_VALUE(int, bullet) = 6;
    TOLVANE_THEME_VALUE(int, bulletS) = 5;
    TOLVANE_THEME_VALUE(int, snackBarMinWidth) = 280;
    TOLVANE_THEME_VALUE(int, shield) = 110;      // the shield above a form
    TOLVANE_THEME_VALUE(int, shieldLarge) = 160; // the shield on the splash
    TOLVANE_THEME_VALUE(int, shieldS) = 30;      // the shield in a title bar
    // The connect button: its halo, the ring inside it, the face, and the progress arc's width.
    TOLVANE_THEME_VALUE(int, connectHalo) = 220;
    TOLVANE_THEME_VALUE(int, connectRing) = 200;
    TOLVANE_THEME_VALUE(int, connectFace) = 170;
    TOLVANE_THEME_VALUE(int, progressStroke) = 5;
    TOLVANE_THEME_VALUE(int, badgeL) = 64;        // the icon badge at the top of a sheet
    TOLVANE_THEME_VALUE(int, sheetHandle) = 36;   // a bottom sheet's grab handle
    TOLVANE_THEME_VALUE(int, windowWidth) = 1280; // the window when it first opens
    TOLVANE_THEME_VALUE(int, windowHeight) = 720;
    TOLVANE_THEME_VALUE(int, glanceDivider) = 132; // the rule between the privacy glance columns
    TOLVANE_THEME_VALUE(int, shake) = 10;          // how far a refused code's boxes swing
    // Room below the onboarding illustration for its page's texts.
    TOLVANE_THEME_VALUE(int, onboardingTextRoom) = 220;
    // Tracking of upper-case section titles, and of the name on the splash.
    TOLVANE_THEME_VALUE(double, letterSpacingCaps) = 1.1;
    TOLVANE_THEME_VALUE(double, letterSpacingBrand) = 1.2;
    // The scale a shape grows from as it comes in.
    TOLVANE_THEME_VALUE(double, entranceScale) = 0.8;
    // How far the connected button grows at the top of its breath, as a scale.
    TOLVANE_THEME_VALUE(double, breath) = 1.03;
};

// Durations in milliseconds (QML: Theme.motion), by what moves.
struct ThemeMotion {
    Q_GADGET
    QML_VALUE_TYPE(themeMotion)
    QML_UNCREATABLE("The durations come from Theme.motion.")

    TOLVANE_THEME_VALUE(int, quick) = 120;    // a switch's knob
    TOLVANE_THEME_VALUE(int, fast) = 150;     // a message or a scrim fading, a stagger's pause
    TOLVANE_THEME_VALUE(int, standard) = 200; // a card growing, a chevron turning
    TOLVANE_THEME_VALUE(int, colour) = 250;   // a colour or a page dot changing
    TOLVANE_THEME_VALUE(int, appear) = 300;   // a box appearing; the splash's pause
    TOLVANE_THEME_VALUE(int, page) = 350;     // the next introduction page sliding in
    TOLVANE_THEME_VALUE(int, entrance) = 400; // a screen's content coming in
    TOLVANE_THEME_VALUE(int, shake) = 400;    // a refused code's boxes, all swings together
    TOLVANE_THEME_VALUE(int, splashFade) = 500;
    TOLVANE_THEME_VALUE(int, idle) = 500; // a still stack, before it makes a view ahead

    TOLVANE_THEME_VALUE(int, splashGrow) = 600;
    TOLVANE_THEME_VALUE(int, spin) = 1100;     // one turn of the progress arc
    TOLVANE_THEME_VALUE(int, breath) = 2000;   // each half of the connected button's breath
    TOLVANE_THEME_VALUE(int, snackBar) = 4000; // how long a message stays

public:
    bool operator==(const ThemeMotion&) const = default;
};

// Opacities (QML: Theme.opacity), by what they show.
struct ThemeOpacity {
    Q_GADGET
    QML_VALUE_TYPE(themeOpacity)
    QML_UNCREATABLE("The opacities come from Theme.opacity.")

    TOLVANE_THEME_VALUE(double, disabled) = 0.45;      // a button that cannot be used
    TOLVANE_THEME_VALUE(double, disabledCard) = 0.6;   // a card that cannot be used
    TOLVANE_THEME_VALUE(double, buttonPressed) = 0.85; // a filled button held down
    TOLVANE_THEME_VALUE(double, muted) = 0.5;          // section titles, values, offline flags
    TOLVANE_THEME_VALUE(double, hint) = 0.78;          // a hint on a coloured face
    // Feedback layers over a control: held down, and under the pointer.
    TOLVANE_THEME_VALUE(double, linkPressed) = 0.16;
    TOLVANE_THEME_VALUE(double, linkHovered) = 0.08;
    TOLVANE_THEME_VALUE(double, facePressed) = 0.16;
    TOLVANE_THEME_VALUE(double, faceHovered) = 0.06;
    TOLVANE_THEME_VALUE(double, tilePressed) = 0.08;
    TOLVANE_THEME_VALUE(double, tileHovered) = 0.04;
    TOLVANE_THEME_VALUE(double, rowPressed) = 0.1;
    TOLVANE_THEME_VALUE(double, rowHovered) = 0.05;
    // The connect button's halo in each brightness.
    TOLVANE_THEME_VALUE(double, haloDark) = 0.12;
    TOLVANE_THEME_VALUE(double, haloLight) = 0.08;

public:
    bool operator==(const ThemeOpacity&) const = default;
};

} // namespace tolvane
