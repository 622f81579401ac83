import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import "../impl"

T.TextField {
    id: control

    property real textFieldHeight: DenseMetrics.textFieldHeight
    // Outlined unless an instance asks for the filled container.
    property bool containerFilled: false

    implicitWidth: (implicitBackgroundWidth + leftInset + rightInset)
                   || Math.max(contentWidth, placeholder.implicitWidth) + leftPadding + rightPadding
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)

    topInset: clip ? placeholder.largestHeight / 2 : 0
    leftPadding: DenseMetrics.textFieldHorizontalPadding
    rightPadding: DenseMetrics.textFieldHorizontalPadding
    topPadding: containerFilled
                ? (placeholderText.length > 0 && (activeFocus || length > 0)
                   ? DenseMetrics.textFieldVerticalPadding + placeholder.largestHeight
                   : DenseMetrics.textFieldVerticalPadding)
                : DenseMetrics.textFieldVerticalPadding + topInset
    bottomPadding: DenseMetrics.textFieldVerticalPadding

    color: enabled ? Material.foreground : Material.hintTextColor
    selectionColor: Material.accentColor
    selectedTextColor: Material.primaryHighlightedTextColor
    placeholderTextColor: enabled && activeFocus ? Material.accentColor : Material.hintTextColor
    verticalAlignment: TextInput.AlignVCenter

    cursorDelegate: CursorDelegate { }

    FloatingPlaceholderText {
        id: placeholder
        width: control.width - (control.leftPadding + control.rightPadding)
        text: control.placeholderText
        font: control.font
        color: control.placeholderTextColor
        elide: Text.ElideRight
        renderType: control.renderType
        filled: control.containerFilled
        verticalPadding: DenseMetrics.textFieldVerticalPadding
        controlHasActiveFocus: control.activeFocus
        controlHasText: control.length > 0
        controlImplicitBackgroundHeight: control.implicitBackgroundHeight
        controlHeight: control.height
        leftPadding: control.leftPadding
        floatingLeftPadding: DenseMetrics.textFieldHorizontalPadding
    }

    background: MaterialTextContainer {
        implicitWidth: 120
        implicitHeight: control.textFieldHeight
        filled: control.containerFilled
        fillColor: DenseMetrics.textFieldFilledContainerColor(control.Material.theme)
        outlineColor: (enabled && control.hovered) ? control.Material.primaryTextColor : control.Material.hintTextColor
        focusedOutlineColor: control.Material.accentColor
        placeholderTextWidth: Math.min(placeholder.width, placeholder.implicitWidth) * placeholder.scale
        placeholderTextHAlign: control.effectiveHorizontalAlignment
        controlHasActiveFocus: control.activeFocus
        controlHasText: control.length > 0
        placeholderHasText: placeholder.text.length > 0
        horizontalPadding: DenseMetrics.textFieldHorizontalPadding
    }
}
