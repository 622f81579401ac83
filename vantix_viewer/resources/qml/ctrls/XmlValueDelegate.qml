import QtQuick
import QtQuick.Controls

// The padding shell of a feature value cell.
Control {
    implicitHeight: contentItem ? contentItem.implicitHeight : 0
    topPadding: (height - (contentItem ? contentItem.implicitHeight : 0)) / 2
    bottomPadding: topPadding
    leftPadding: 8
    rightPadding: 8
}
