import QtQuick
import QtQuick.Controls
import VantixViewer
import VantixViewerData

TextField {
    id: control

    rightPadding: leftPadding + clearButton.implicitWidth

    RoundButton {
        id: clearButton
        objectName: "clearButton"
        parent: control
        anchors.right: control.right
        anchors.rightMargin: control.leftPadding
        anchors.verticalCenter: control.verticalCenter
        height: control.height - control.topInset - control.bottomInset
        width: height
        padding: 0
        visible: control.text !== ""
        flat: true
        icon.name: "close"
        Accessible.name: Translator.searchBarClear
        onClicked: control.text = ""
    }
}
