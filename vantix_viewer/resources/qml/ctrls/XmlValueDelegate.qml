import QtQuick
import QtQuick.Controls

// The padding shell of a feature value cell.
Control {
    implicitHeight: implicitContentHeight
    topPadding: (height - implicitContentHeight) / 2
    bottomPadding: topPadding
    leftPadding: 8
    rightPadding: 8
}
