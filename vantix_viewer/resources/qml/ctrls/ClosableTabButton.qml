import QtQuick
import QtQuick.Controls
import VantixViewerData

TabButton {
    id: control

    signal closed()

    rightPadding: btnClose.width

    RoundButton {
        id: btnClose
        objectName: "closeButton"
        anchors.verticalCenter: parent.verticalCenter
        anchors.right: parent.right
        flat: true
        icon.name: "close"
        Accessible.name: Translator.closeTab.arg(control.text)
        icon.color: control.icon.color
        onClicked: control.closed()
    }
}
