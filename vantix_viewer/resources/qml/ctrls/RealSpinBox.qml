import QtQuick
import QtQuick.Controls
import VantixViewer

// A spin box over text: it never computes a value, it reports edits and steps to its owner.
TextField {
    id: control

    property string from: "0"
    property string to: "100"
    property string stepSize: "1"
    property alias value: control.text
    property bool editable: true
    property real indicatorMargin: 2

    signal valueModified()
    signal increased()
    signal decreased()

    readOnly: !editable
    leftPadding: leftIndicator.visible ? leftIndicator.width : indicatorMargin
    rightPadding: rightIndicator.visible ? rightIndicator.width : indicatorMargin
    horizontalAlignment: TextInput.AlignHCenter
    onEditingFinished: valueModified()

    Button {
        id: leftIndicator
        objectName: "minusButton"
        anchors.verticalCenter: control.verticalCenter
        anchors.left: control.left
        flat: true
        height: Math.min(implicitHeight, control.height - control.topInset - control.bottomInset)
        width: height
        topPadding: control.indicatorMargin
        bottomPadding: control.indicatorMargin
        leftPadding: control.indicatorMargin
        rightPadding: control.indicatorMargin
        topInset: control.indicatorMargin
        bottomInset: control.indicatorMargin
        leftInset: control.indicatorMargin
        rightInset: control.indicatorMargin
        enabled: control.enabled && control.value !== control.from
        visible: control.stepSize !== ""
        icon.name: "minus"
        onClicked: control.decreased()
    }

    Button {
        id: rightIndicator
        objectName: "plusButton"
        anchors.verticalCenter: control.verticalCenter
        anchors.right: control.right
        flat: true
        height: Math.min(implicitHeight, control.height - control.topInset - control.bottomInset)
        width: height
        topPadding: control.indicatorMargin
        bottomPadding: control.indicatorMargin
        leftPadding: control.indicatorMargin
        rightPadding: control.indicatorMargin
        topInset: control.indicatorMargin
        bottomInset: control.indicatorMargin
        leftInset: control.indicatorMargin
        rightInset: control.indicatorMargin
        enabled: control.enabled && control.value !== control.to
        visible: control.stepSize !== ""
        icon.name: "plus"
        onClicked: control.increased()
    }
}
