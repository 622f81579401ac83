import QtQuick

Rectangle {
    id: control
    color: "transparent"
    border.color: control.palette.highlight
}
