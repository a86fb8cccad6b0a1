#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <algorithm>

namespace tolvane {

// The centred, width-capped content column every screen uses, so that a wide desktop window
// keeps a readable line length. The QML component `ContentWidth` places the column; this class,
// the singleton `ScreenWidths` in QML, holds each screen's width.
class ContentWidth : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ScreenWidths)
    QML_SINGLETON

    Q_PROPERTY(int auth READ authWidth CONSTANT)
    Q_PROPERTY(int code READ codeWidth CONSTANT)
    Q_PROPERTY(int onboarding READ onboardingWidth CONSTANT)
    Q_PROPERTY(int home READ homeWidth CONSTANT)
    Q_PROPERTY(int deviceLimit READ deviceLimitWidth CONSTANT)
    Q_PROPERTY(int locations READ locationsWidth CONSTANT)
    Q_PROPERTY(int privacyNotice READ privacyNoticeWidth CONSTANT)
    Q_PROPERTY(int devices READ devicesWidth CONSTANT)
    Q_PROPERTY(int settings READ settingsWidth CONSTANT)

public:
    using QObject::QObject;

    // maxWidth per screen, in logical pixels.
    static constexpr int auth = 440;
    static constexpr int code = 440;
    static constexpr int onboarding = 480;
    static constexpr int home = 520;
    static constexpr int deviceLimit = 560;
    static constexpr int locations = 560;
    static constexpr int privacyNotice = 560;
    static constexpr int devices = 560;
    static constexpr int settings = 560;

    // The column's width and its left edge inside `available`.
    static constexpr double width(double available, double maxWidth) {
        return std::max(0.0, std::min(available, maxWidth));
    }
    static constexpr double left(double available, double maxWidth) {
        return (std::max(0.0, available) - width(available, maxWidth)) / 2;
    }
    Q_INVOKABLE double columnWidth(double available, double maxWidth) const {
        return width(available, maxWidth);
    }
    Q_INVOKABLE double columnLeft(double available, double maxWidth) const {
        return left(available, maxWidth);
    }

    int authWidth() const { return auth; }
    int codeWidth() const { return code; }
    int onboardingWidth() const { return onboarding; }
    int homeWidth() const { return home; }
    int deviceLimitWidth() const { return deviceLimit; }
    int locationsWidth() const { return locations; }
    int privacyNoticeWidth() const { return privacyNotice; }
    int devicesWidth() const { return devices; }
    int settingsWidth() const { return settings; }
};

} // namespace tolvane
