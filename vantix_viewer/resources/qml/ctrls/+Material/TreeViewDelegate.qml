import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import "../impl"

T.TreeViewDelegate {
    id: control

    property real buttonHeight: DenseMetrics.buttonHeight
    // False where a cell draws its text itself (a category title spanning the row).
    property bool drawsText: true
    required property int row
    required property var model
    readonly property real __contentIndent: !isTreeNode ? 0
        : (depth * indentation) + (indicator ? indicator.width + spacing : 0)

    implicitWidth: leftMargin + __contentIndent + implicitContentWidth + rightPadding + rightMargin
    implicitHeight: Math.max(implicitBackgroundHeight, implicitContentHeight, implicitIndicatorHeight + 16)

    indentation: indicator ? indicator.width : 12
    leftMargin: 16
    rightMargin: 16
    spacing: 8

    icon.width: 24
    icon.height: 24
    icon.color: enabled ? Material.foreground : Material.hintTextColor

    // Centres the content at its implicit height (read through implicitContentHeight, which does
    // not touch the deferred content item while it is being set up).
    topPadding: (height - implicitContentHeight) / 2
    bottomPadding: topPadding
    leftPadding: !mirrored ? leftMargin + __contentIndent : width - leftMargin - __contentIndent - implicitContentWidth

    highlighted: control.selected || control.current
                 || ((control.treeView.selectionBehavior === TableView.SelectRows
                      || control.treeView.selectionBehavior === TableView.SelectionDisabled)
                     && control.row === control.treeView.currentRow)

    indicator: Item {
        readonly property real __indicatorIndent: control.leftMargin + (control.depth * control.indentation)
        x: !control.mirrored ? __indicatorIndent : control.width - __indicatorIndent - width
        y: (control.height - height) / 2
        implicitWidth: Math.max(arrow.implicitWidth, 20)
        implicitHeight: control.buttonHeight

        property ColorImage arrow: ColorImage {
            parent: control.indicator
            x: (parent.width - width) / 2
            y: (parent.height - height) / 2
            rotation: control.expanded ? 90 : (control.mirrored ? 180 : 0)
            source: "qrc:/qt-project.org/imports/QtQuick/Controls/Material/images/arrow-indicator.png"
            color: control.enabled ? control.Material.foreground : control.Material.hintTextColor
            defaultColor: "#353637"
        }
    }

    background: Rectangle {
        implicitHeight: control.buttonHeight
        color: control.highlighted ? control.Material.accentColor
             : (control.treeView.alternatingRows && control.row % 2 !== 0)
               ? control.Material.background
               : control.Material.shade(control.Material.background,
                                        control.Material.theme === Material.Dark ? Material.Shade100 : Material.Shade700)
    }

    contentItem: IconLabel {
        spacing: control.spacing
        mirrored: control.mirrored
        display: control.display
        icon: control.icon
        text: control.text
        font: control.font
        alignment: control.display === IconLabel.IconOnly || control.display === IconLabel.TextUnderIcon
                   ? Qt.AlignCenter : Qt.AlignLeft
        color: !control.drawsText ? "transparent"
             : control.enabled ? control.Material.foreground : control.Material.hintTextColor
    }
}
