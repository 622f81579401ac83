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
        Button {
            id: logo
            objectName: "logoButton"
            // A picture: Tab passes it by, and a screen reader reads it as one.
            focusPolicy: Qt.NoFocus
            Accessible.role: Accessible.Graphic
            Accessible.name: Translator.logo
            Layout.fillHeight: true
            flat: true
            background: null
            icon.source: "qrc:///pics/logo.svg"
            icon.width: -1
            icon.height: -1
            icon.color: "transparent"
            Glow {
                source: logo.contentItem
                anchors.fill: logo.contentItem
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
