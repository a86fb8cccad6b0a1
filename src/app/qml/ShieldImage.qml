pragma ComponentBehavior: Bound
import QtQuick

// The product's shield artwork, `size` logical pixels wide.
Item {
    id: shield

    required property real size

    implicitWidth: shield.size
    implicitHeight: shield.size
    Accessible.ignored: true

    Image {
        anchors.fill: parent
        source: "qrc:/assets/images/wolf_shield.png"
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
    }
}
