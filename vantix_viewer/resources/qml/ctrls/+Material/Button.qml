import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import "../impl"

T.Button {
    id: control

    readonly property bool hasIcon: icon.name.length > 0 || icon.source.toString().length > 0
    readonly property bool __iconShown: hasIcon && display !== T.AbstractButton.TextOnly
    readonly property bool __textShown: text.length > 0 && display !== T.AbstractButton.IconOnly
    readonly property color __contentColor: !enabled ? Material.hintTextColor
        : (flat && highlighted) || (checked && !highlighted) ? Material.accentColor
        : highlighted ? Material.primaryHighlightedTextColor : Material.foreground

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    topInset: 4
    bottomInset: 4
    verticalPadding: DenseMetrics.buttonVerticalPadding
    leftPadding: DenseMetrics.buttonLeftPadding(flat, __iconShown)
    rightPadding: DenseMetrics.buttonRightPadding(flat, __iconShown, __textShown)
    spacing: 8

    icon.width: 24
    icon.height: 24
    icon.color: __contentColor

    Material.elevation: control.down ? 8 : 2

    contentItem: IconLabel {
        spacing: control.spacing
        mirrored: control.mirrored
        display: control.display
        icon: control.icon
        text: control.text
        font: control.font
        color: control.__contentColor
    }

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: DenseMetrics.buttonHeight
        radius: DenseMetrics.extraSmallScale
        color: control.flat ? "transparent"
             : !control.enabled ? control.Material.buttonDisabledColor
             : control.highlighted ? control.Material.highlightedButtonColor
             : control.Material.buttonColor

        layer.enabled: control.enabled && color.a > 0 && !control.flat
        layer.effect: RoundedElevationEffect {
            elevation: control.Material.elevation
            roundedScale: control.background.radius
        }

        Ripple {
            clip: true
            clipRadius: parent.radius
            width: parent.width
            height: parent.height
            pressed: control.pressed
            anchor: control
            active: enabled && (control.down || control.visualFocus || control.hovered)
            color: control.flat && control.highlighted ? control.Material.highlightedRippleColor
                                                       : control.Material.rippleColor
        }
    }
}
