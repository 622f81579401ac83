import QtQuick
import QtQuick.Controls.Material

Rectangle {
    id: control
    color: "transparent"
    border.color: Material.accentColor
}
