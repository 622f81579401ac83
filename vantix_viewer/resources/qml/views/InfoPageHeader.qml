import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VantixViewer
import VantixViewerData

// The info page's tabs, its clear button and the collapse toggle.
Control {
    id: control

    property bool compactMode: false
    property alias currentIndex: tabs.currentIndex
    property var model
    signal clear()

    contentItem: RowLayout {
        TabBar {
            id: tabs
            Accessible.name: Translator.infoConsole
            Repeater {
                model: control.model
                TabButton {
                    required property int index
                    width: implicitWidth
                    text: Translator[control.model.get(index).text] ?? ""
                    Accessible.name: text
                }
            }
        }
        Item { Layout.fillWidth: true }
        Control {
            Layout.minimumWidth: implicitWidth
            contentItem: RowLayout {
                Button {
                    objectName: "infoClearButton"
                    text: Translator.infoClear
                    onClicked: control.clear()
                }
                RoundButton {
                    objectName: "infoCompactToggle"
                    flat: true
                    icon.name: "doubleArrowRight"
                    Accessible.name: Translator.foldInfo
                    ToolTip.visible: hovered
                    ToolTip.delay: 1000
                    ToolTip.text: Translator.foldInfo
                    rotation: control.compactMode ? 270 : 90
                    Behavior on rotation { PropertyAnimation {} }
                    onClicked: control.compactMode = !control.compactMode
                }
            }
        }
    }
}
