import QtQuick
import QtQuick.Controls.Material

// Outlined (or filled) frame of a text field, with a gap in the top edge for a floating
// placeholder.
Rectangle {
    id: container
    property bool filled: false
    property color fillColor: "transparent"
    property color outlineColor: Material.hintTextColor
    property color focusedOutlineColor: Material.accentColor
    property real placeholderTextWidth: 0
    property int placeholderTextHAlign: Text.AlignLeft
    property bool controlHasActiveFocus: false
    property bool controlHasText: false
    property bool placeholderHasText: false
    property real horizontalPadding: 12

    radius: filled ? 0 : 4
    color: filled ? fillColor : "transparent"
    border.width: filled ? 0 : (controlHasActiveFocus ? 2 : 1)
    border.color: controlHasActiveFocus ? focusedOutlineColor : outlineColor

    // The gap: the window colour over the outline, where the floating placeholder sits.
    Rectangle {
        visible: !container.filled && container.placeholderHasText
                 && (container.controlHasActiveFocus || container.controlHasText)
        x: container.horizontalPadding - 2
        y: 0
        width: container.placeholderTextWidth + 4
        height: container.border.width
        color: container.Material.backgroundColor
    }
    Rectangle {
        visible: container.filled
        anchors.bottom: parent.bottom
        width: parent.width
        height: container.controlHasActiveFocus ? 2 : 1
        color: container.controlHasActiveFocus ? container.focusedOutlineColor : container.outlineColor
    }
}
