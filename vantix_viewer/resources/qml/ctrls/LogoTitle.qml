import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import VantixViewerData

// The logo at the menu bar's left end: the pictogram with a light-blue glow.
Control {
    id: control
    leftPadding: 20
    rightPadding: 20

    contentItem: RowLayout {
        spacing: 4
        // A picture, not a button: Tab passes it by, a screen reader reads it as one.
        Item {
            objectName: "logoButton"
            Accessible.role: Accessible.Graphic
            Accessible.name: Translator.logo
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: logo.implicitWidth
            implicitHeight: logo.implicitHeight
            Image {
                id: logo
                source: "qrc:///pics/logo.svg"
            }
            Glow {
                source: logo
                anchors.fill: logo
                radius: 16
                spread: 0.3
                color: "#7BA7FF"
            }
        }
        Label {
            Accessible.ignored: text === ""
            Layout.alignment: Qt.AlignVCenter
            font.bold: true
            font.pixelSize: 24
            text: ""
        }
    }
}
