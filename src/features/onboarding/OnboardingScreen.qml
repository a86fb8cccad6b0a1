pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvane
import Tolvane.Onboarding

// Three introduction pages, shown once per installation.
Rectangle {
    id: screen

    objectName: "onboardingScreen"
    color: Theme.color.background

    OnboardingScreenState {
        id: screenState
    }

    // One page: the illustration fitted into 311 × 280 (scaled down, never up), the title and
    // the body, which fade in while sliding up once the page is first shown.
    component PageScaffold: Item {
        id: scaffold

        required property Component illustration
        required property string title
        required property string body
        property bool shown: false
        // The illustrations are drawn for this frame; the texts below it need about `textRoom`.
        readonly property size artSize: Qt.size(311, 280)
        readonly property real textRoom: 220

        SwipeView.onIsCurrentItemChanged: if (SwipeView.isCurrentItem) shown = true
        Component.onCompleted: if (SwipeView.isCurrentItem) shown = true
        // The illustration is built once the page shows, so that its entrance plays then. Not
        // through a Loader: it would build it outside the screen's context.
        onShownChanged: {
            if (scaffold.shown)
                scaffold.illustration.createObject(frame)
        }

        ColumnLayout {
            anchors.centerIn: parent
            width: parent.width
            spacing: 0

            Item {
                id: box
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: scaffold.artSize.width * fit
                Layout.preferredHeight: scaffold.artSize.height * fit
                readonly property real fit: Math.min(1, scaffold.width / scaffold.artSize.width,
                                                     Math.max(0.3, (scaffold.height - scaffold.textRoom) / scaffold.artSize.height))
                Item {
                    id: frame
                    anchors.centerIn: parent
                    width: scaffold.artSize.width
                    height: scaffold.artSize.height
                    scale: box.fit
                }
            }
            Text {
                id: titleText
                Layout.topMargin: Theme.spacing.s500
                Layout.fillWidth: true
                text: scaffold.title
                color: Theme.color.text
                font.pixelSize: Theme.fontSize.display
                font.weight: Font.ExtraBold
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                opacity: 0
                transform: Translate { id: titleShift; y: titleText.height / 5 }
            }
            Text {
                id: bodyText
                Layout.topMargin: Theme.spacing.s150
                Layout.fillWidth: true
                text: scaffold.body
                color: Theme.color.textSecondary
                font.pixelSize: Theme.fontSize.bodyLarge
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                opacity: 0
                transform: Translate { id: bodyShift; y: bodyText.height / 5 }
            }
        }

        ParallelAnimation {
            running: scaffold.shown
            NumberAnimation { target: titleText; property: "opacity"; to: 1; duration: 400 }
            NumberAnimation { target: titleShift; property: "y"; to: 0; duration: 400; easing.type: Easing.OutCubic }
            SequentialAnimation {
                PauseAnimation { duration: 150 }
                ParallelAnimation {
                    NumberAnimation { target: bodyText; property: "opacity"; to: 1; duration: 400 }
                    NumberAnimation { target: bodyShift; property: "y"; to: 0; duration: 400; easing.type: Easing.OutCubic }
                }
            }
        }
    }

    // A blurred-looking shadow under a rounded shape.
    component SoftShadow: Item {
        id: softShadow
        required property real radius
        Repeater {
            model: 3
            Rectangle {
                required property int index
                anchors.fill: parent
                anchors.margins: -2 * index
                anchors.topMargin: -2 * index + 4
                radius: softShadow.radius + 2 * index
                color: Theme.color.shadow
                opacity: 0.05
            }
        }
    }

    component PromiseChip: Item {
        id: chip

        required property string label
        required property int delayMs

        implicitWidth: pill.width
        implicitHeight: pill.height
        opacity: 0

        Item {
            id: mover
            width: pill.width
            height: pill.height
            y: pill.height * 0.35

            SoftShadow {
                anchors.fill: pill
                radius: pill.radius
            }
            Rectangle {
                id: pill
                width: row.implicitWidth + Theme.spacing.s300
                height: row.implicitHeight + Theme.spacing.s175
                radius: height / 2
                color: Theme.color.raised
                border.color: Theme.color.brand
                border.width: Theme.size.border

                Row {
                    id: row
                    anchors.centerIn: parent
                    spacing: Theme.spacing.s075
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "check"
                        size: Theme.size.iconS
                        color: Theme.color.statusProtected
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: chip.label
                        color: Theme.color.text
                        font.pixelSize: Theme.fontSize.footnote
                        font.weight: Font.DemiBold
                    }
                }
            }
        }

        SequentialAnimation {
            running: true
            paused: !Motion.live
            PauseAnimation { duration: chip.delayMs }
            ParallelAnimation {
                NumberAnimation { target: chip; property: "opacity"; to: 1; duration: 350; easing.type: Easing.OutCubic }
                NumberAnimation { target: mover; property: "y"; to: 0; duration: 350; easing.type: Easing.OutCubic }
            }
            SequentialAnimation {
                loops: Animation.Infinite
                NumberAnimation { target: mover; property: "y"; to: -4; duration: 2400; easing.type: Easing.InOutSine }
                NumberAnimation { target: mover; property: "y"; to: 0; duration: 2400; easing.type: Easing.InOutSine }
            }
        }
    }

    // The illustrations: their shapes, places and motion are the artwork's own, not theme values.
    Component {
        id: wolfIllustration
        Item {
            anchors.fill: parent
            Rectangle {
                id: disc
                anchors.centerIn: parent
                width: 230
                height: 230
                radius: 115
                color: Theme.color.brand
                opacity: 0.16
                scale: 0.85
                SequentialAnimation on scale {
                    loops: Animation.Infinite
                    paused: !Motion.live
                    NumberAnimation { to: 1.05; duration: 1800; easing.type: Easing.InOutSine }
                    NumberAnimation { to: 0.85; duration: 1800; easing.type: Easing.InOutSine }
                }
                SequentialAnimation on opacity {
                    loops: Animation.Infinite
                    paused: !Motion.live
                    NumberAnimation { to: 0.06; duration: 1800; easing.type: Easing.InOutSine }
                    NumberAnimation { to: 0.16; duration: 1800; easing.type: Easing.InOutSine }
                }
            }
            ShieldImage {
                anchors.centerIn: parent
                size: 190
                opacity: 0
                scale: 0.85
                NumberAnimation on opacity { to: 1; duration: 500 }
                NumberAnimation on scale { to: 1; duration: 600; easing.type: Easing.OutBack }
            }
        }
    }

    Component {
        id: locationsIllustration
        Item {
            id: flags
            anchors.fill: parent
            // Flags of the first locations; emoji, not texts.
            readonly property var rows: [["🇺🇸", "🇬🇧", "🇩🇪", "🇯🇵"], ["🇸🇬", "🇳🇱", "🇨🇦", "🇦🇺"]]

            Column {
                id: flagColumn
                anchors.centerIn: parent
                spacing: 18

                Repeater {
                    model: 2
                    Row {
                        id: flagRow
                        required property int index
                        anchors.horizontalCenter: flagColumn.horizontalCenter
                        spacing: 14
                        Repeater {
                            model: 4
                            Item {
                                id: cell
                                required property int index
                                width: flag.implicitWidth
                                height: flag.implicitHeight
                                Text {
                                    id: flag
                                    text: flags.rows[flagRow.index][cell.index]
                                    font.family: "Noto Color Emoji"
                                    font.pixelSize: Theme.fontSize.hero
                                    opacity: 0
                                    x: width * 0.4
                                    SequentialAnimation {
                                        running: true
                                        PauseAnimation { duration: cell.index * 90 + flagRow.index * 360 }
                                        ParallelAnimation {
                                            NumberAnimation { target: flag; property: "opacity"; to: 1; duration: 350 }
                                            NumberAnimation { target: flag; property: "x"; to: 0; duration: 350; easing.type: Easing.OutCubic }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "bolt"
                    size: 44
                    color: Theme.color.amber
                    SequentialAnimation on scale {
                        loops: Animation.Infinite
                        paused: !Motion.live
                        NumberAnimation { from: 0.9; to: 1.1; duration: 900; easing.type: Easing.InOutSine }
                        NumberAnimation { from: 1.1; to: 0.9; duration: 900; easing.type: Easing.InOutSine }
                    }
                }
            }
        }
    }

    Component {
        id: privacyIllustration
        Item {
            anchors.fill: parent
            Rectangle {
                anchors.centerIn: parent
                width: 248
                height: 248
                radius: 124
                color: Theme.color.brand
                opacity: 0.07
            }
            Rectangle {
                anchors.centerIn: parent
                width: 184
                height: 184
                radius: 92
                color: Theme.color.brand
                opacity: 0.12
                SequentialAnimation on scale {
                    loops: Animation.Infinite
                    paused: !Motion.live
                    NumberAnimation { from: 0.96; to: 1.04; duration: 2200; easing.type: Easing.InOutSine }
                    NumberAnimation { from: 1.04; to: 0.96; duration: 2200; easing.type: Easing.InOutSine }
                }
            }
            Item {
                id: lockBox
                anchors.centerIn: parent
                width: 96
                height: 96
                opacity: 0
                scale: 0.7
                NumberAnimation on opacity { to: 1; duration: 350 }
                NumberAnimation on scale { to: 1; duration: 500; easing.type: Easing.OutBack }

                SoftShadow {
                    anchors.fill: parent
                    radius: 28
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 28
                    color: Theme.color.splashTop
                    Icon {
                        anchors.centerIn: parent
                        name: "lock"
                        size: 46
                        color: Theme.color.amber
                    }
                }
            }
            PromiseChip {
                x: 0
                y: 34
                label: Str.onb3ChipLogs
                delayMs: 250
            }
            PromiseChip {
                x: parent.width - implicitWidth
                y: 120
                label: Str.onb3ChipTrackers
                delayMs: 400
            }
            PromiseChip {
                x: 12
                y: parent.height - implicitHeight - 24
                label: Str.onb3ChipIp
                delayMs: 550
            }
        }
    }

    ContentWidth {
        anchors.fill: parent
        maxWidth: ScreenWidths.onboarding

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: Theme.spacing.s300
            spacing: Theme.spacing.s200

            LinkButton {
                objectName: "skipButton"
                Layout.alignment: Qt.AlignRight
                text: Str.skip
                onClicked: screenState.finish()
            }

            SwipeView {
                id: pager
                objectName: "onboardingPager"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                currentIndex: screenState.page
                onCurrentIndexChanged: screenState.page = currentIndex
                Component.onCompleted: contentItem.highlightMoveDuration = 350

                PageScaffold {
                    illustration: wolfIllustration
                    title: Str.onb1Title
                    body: Str.onb1Sub
                }
                PageScaffold {
                    illustration: locationsIllustration
                    title: Str.onb2Title
                    body: Str.onb2Sub
                }
                PageScaffold {
                    illustration: privacyIllustration
                    title: Str.onb3Title
                    body: Str.onb3Sub
                }
            }

            Row {
                objectName: "pageDots"
                Layout.alignment: Qt.AlignHCenter
                spacing: Theme.spacing.s100
                Repeater {
                    model: screenState.pageCount
                    Rectangle {
                        required property int index
                        readonly property bool current: index === screenState.page
                        width: current ? Theme.size.dotCurrent : Theme.size.dot
                        height: Theme.size.dot
                        radius: height / 2
                        color: current ? Theme.color.brand : Theme.color.indicatorInactive
                        Behavior on width { NumberAnimation { duration: 250 } }
                        Behavior on color { ColorAnimation { duration: 250 } }
                    }
                }
            }

            PrimaryButton {
                objectName: "onboardingButton"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacing.s100
                text: screenState.lastPage ? Str.getStarted : Str.continueLabel
                onClicked: {
                    if (screenState.lastPage)
                        screenState.finish()
                    else
                        pager.incrementCurrentIndex()
                }
            }
        }
    }
}
