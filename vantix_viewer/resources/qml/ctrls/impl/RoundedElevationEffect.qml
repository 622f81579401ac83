import QtQuick
import QtQuick.Controls.Material.impl

// The elevation shadow of a rounded rectangle.
ElevationEffect {
    property real roundedScale: 0
}
