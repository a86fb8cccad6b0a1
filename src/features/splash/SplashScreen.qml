pragma ComponentBehavior: Bound
import QtQuick
import Tolvane

// Shown while the saved session is restored; the gates replace it once the account state is
// known. The same in light and dark.
Rectangle {
    id: screen

    objectName: "splashScreen"
    gradient: Gradient {
        GradientStop { position: 0; color: Theme.color.splashTop }
        GradientStop { position: 1; color: Theme.color.splashBottom }
    }

    Column {
        anchors.centerIn: parent
        spacing: Theme.spacing.s300

        ShieldImage {
            id: shield
            anchors.horizontalCenter: parent.horizontalCenter
            size: Theme.size.shieldLarge
            opacity: 0
            scale: 0.7
        }
        Text {
            id: name
            anchors.horizontalCenter: parent.horizontalCenter
            textFormat: Text.PlainText
            // The product's name is a brand mark, the same in every language.
            text: "TolvaneVPN"
            color: Theme.color.splashText
            font.pixelSize: Theme.fontSize.headline
            font.weight: Font.ExtraBold
            font.letterSpacing: Theme.size.letterSpacingBrand
            opacity: 0
        }
    }

    ParallelAnimation {
        running: true
        NumberAnimation { target: shield; property: "opacity"; to: 1; duration: Theme.motion.splashFade }
        NumberAnimation {
            target: shield; property: "scale"; to: 1; duration: Theme.motion.splashGrow
            easing.type: Easing.OutBack
        }
        SequentialAnimation {
            PauseAnimation { duration: Theme.motion.appear }
            NumberAnimation { target: name; property: "opacity"; to: 1; duration: Theme.motion.splashFade }
        }
    }
}
