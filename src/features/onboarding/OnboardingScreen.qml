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

    // One page: the illustration fitted into its frame (scaled down, never up), the title and
    // the body, which fade in while sliding up once the page is first shown.
    component PageScaffold: Item {
        id: scaffold

        required property Component illustration
        required property string title
        required property string body
        property bool shown: false
        // The texts below the illustration need about `textRoom`.
        readonly property size artSize: art.size
        readonly property real textRoom: Theme.size.onboardingTextRoom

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
                textFormat: Text.PlainText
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
                textFormat: Text.PlainText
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
            NumberAnimation { target: titleText; property: "opacity"; to: 1; duration: Theme.motion.entrance }
            NumberAnimation { target: titleShift; property: "y"; to: 0; duration: Theme.motion.entrance; easing.type: Easing.OutCubic }
            SequentialAnimation {
                PauseAnimation { duration: Theme.motion.fast }
                ParallelAnimation {
                    NumberAnimation { target: bodyText; property: "opacity"; to: 1; duration: Theme.motion.entrance }
                    NumberAnimation { target: bodyShift; property: "y"; to: 0; duration: Theme.motion.entrance; easing.type: Easing.OutCubic }
                }
            }
        }
    }

    OnboardingIllustrations {
        id: art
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
                Component.onCompleted: contentItem.highlightMoveDuration = Theme.motion.page

                PageScaffold {
                    illustration: art.wolf
                    title: Str.onb1Title
                    body: Str.onb1Sub
                }
                PageScaffold {
                    illustration: art.locations
                    title: Str.onb2Title
                    body: Str.onb2Sub
                }
                PageScaffold {
                    illustration: art.privacy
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
                        Behavior on width { NumberAnimation { duration: Theme.motion.colour } }
                        Behavior on color { ColorAnimation { duration: Theme.motion.colour } }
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
