import QtQuick.Controls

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
        icon.color: control.icon.color
        onClicked: control.closed()
    }
}
