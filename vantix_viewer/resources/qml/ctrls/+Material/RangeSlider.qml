import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import "../impl"

T.RangeSlider {
    id: control

    property real textFieldHeight: DenseMetrics.textFieldHeight
    readonly property real __steps: Math.abs(to - from) / stepSize
    readonly property bool __isDiscrete: stepSize >= Number.EPSILON
        && snapMode === Slider.SnapAlways
        && Math.abs(Math.round(__steps) - __steps) < Number.EPSILON
        && Math.floor(__steps) < (horizontal ? background.width / background.height
                                             : background.height / background.width)

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            first.implicitHandleWidth + leftPadding + rightPadding,
                            second.implicitHandleWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             first.implicitHandleHeight + topPadding + bottomPadding,
                             second.implicitHandleHeight + topPadding + bottomPadding)

    padding: 6

    first.handle: SliderHandle {
        x: control.leftPadding + (control.horizontal ? control.first.visualPosition * (control.availableWidth - width)
                                                     : (control.availableWidth - width) / 2)
        y: control.topPadding + (control.horizontal ? (control.availableHeight - height) / 2
                                                    : control.first.visualPosition * (control.availableHeight - height))
        value: control.first.value
        handleHasFocus: activeFocus
        handlePressed: control.first.pressed
        handleHovered: control.first.hovered
    }

    second.handle: SliderHandle {
        x: control.leftPadding + (control.horizontal ? control.second.visualPosition * (control.availableWidth - width)
                                                     : (control.availableWidth - width) / 2)
        y: control.topPadding + (control.horizontal ? (control.availableHeight - height) / 2
                                                    : control.second.visualPosition * (control.availableHeight - height))
        value: control.second.value
        handleHasFocus: activeFocus
        handlePressed: control.second.pressed
        handleHovered: control.second.hovered
    }

    background: Item {
        x: control.leftPadding + (control.horizontal ? 0 : (control.availableWidth - width) / 2)
        y: control.topPadding + (control.horizontal ? (control.availableHeight - height) / 2 : 0)
        implicitWidth: control.horizontal ? 200 : control.textFieldHeight
        implicitHeight: control.horizontal ? control.textFieldHeight : 200
        width: control.horizontal ? control.availableWidth : 4
        height: control.horizontal ? 4 : control.availableHeight

        Rectangle {
            readonly property real __d: control.__isDiscrete ? 2 : 0
            property Repeater repeater: Repeater {
                parent: control.background.children[0]
                model: control.__isDiscrete ? Math.floor(control.__steps) + 1 : 0
                delegate: Rectangle {
                    required property int index
                    readonly property real currentPosition: index / (control.__isDiscrete ? Math.floor(control.__steps) : 1)
                    readonly property bool __inside: control.horizontal
                        ? control.first.visualPosition < currentPosition && currentPosition < control.second.visualPosition
                        : control.first.visualPosition > currentPosition && currentPosition > control.second.visualPosition
                    width: 2
                    height: 2
                    radius: 2
                    x: control.horizontal ? (parent.width - 4) * currentPosition + 1 : (parent.width - 2) / 2
                    y: control.horizontal ? (parent.height - 2) / 2 : (parent.height - 4) * currentPosition + 1
                    color: __inside ? control.Material.primaryHighlightedTextColor : control.Material.accentColor
                }
            }

            x: control.horizontal ? control.first.implicitHandleWidth / 2 - __d : 0
            y: control.horizontal ? 0 : control.first.implicitHandleHeight / 2 - __d
            width: control.horizontal ? parent.width - (control.first.implicitHandleWidth - 2 * __d) : parent.width
            height: control.horizontal ? parent.height : parent.height - (control.first.implicitHandleHeight - 2 * __d)
            scale: control.horizontal && control.mirrored ? -1 : 1
            radius: Math.min(width, height) / 2
            color: control.enabled ? Color.transparent(control.Material.accentColor, 0.33) : control.Material.sliderDisabledColor

            Rectangle {
                x: control.horizontal ? control.first.position * parent.width : 0
                y: control.horizontal ? 0 : control.second.visualPosition * parent.height
                width: control.horizontal ? control.second.position * parent.width - control.first.position * parent.width : 4
                height: control.horizontal ? 4 : control.second.position * parent.height - control.first.position * parent.height
                radius: Math.min(width, height) / 2
                color: control.enabled ? control.Material.accentColor : control.Material.sliderDisabledColor
            }
        }
    }
}
