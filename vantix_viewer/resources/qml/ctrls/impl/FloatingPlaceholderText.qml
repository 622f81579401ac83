import QtQuick

// A placeholder that lies in the field while it is empty and unfocused, and floats onto the top
// edge, scaled down, otherwise.
Text {
    id: placeholder
    property bool filled: false
    property real verticalPadding: 4
    property bool controlHasActiveFocus: false
    property bool controlHasText: false
    property real controlImplicitBackgroundHeight: 32
    property real controlHeight: 32
    property real leftPadding: 12
    property real floatingLeftPadding: 12
    readonly property bool floating: controlHasActiveFocus || controlHasText
    readonly property real largestHeight: implicitHeight

    x: floating ? floatingLeftPadding : leftPadding
    y: floating ? (filled ? verticalPadding / 2 : -height / 2) : (controlHeight - height) / 2
    scale: floating ? 0.75 : 1
    transformOrigin: Item.Left
    verticalAlignment: Text.AlignVCenter
    Behavior on y { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
    Behavior on scale { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
}
