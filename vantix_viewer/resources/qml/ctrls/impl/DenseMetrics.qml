pragma Singleton
import QtQuick
import QtQuick.Controls.Material

// The dense sizes of the control set, and the Material 3 metrics this Qt's Material style lacks.
QtObject {
    readonly property real textFieldHeight: 32
    readonly property real touchTarget: 24
    readonly property real buttonHeight: 24
    readonly property real rowHeight: 40
    readonly property real textFieldHorizontalPadding: 12
    readonly property real textFieldVerticalPadding: 4
    readonly property real buttonVerticalPadding: 4
    // Material.ExtraSmallScale and Material.FullScale: corner radius 4, or half the height.
    readonly property int extraSmallScale: 4
    readonly property int fullScale: -1

    function buttonLeftPadding(flat, hasIcon) {
        return flat ? 12 : (hasIcon ? 16 : 24)
    }
    function buttonRightPadding(flat, hasIcon, hasText) {
        return flat ? (hasText ? 12 : 12) : (hasText ? 24 : 16)
    }
    function switchDisabledCheckedIconColor(theme) {
        return theme === Material.Dark ? "#66000000" : "#61000000"
    }
    function switchDisabledUncheckedIconColor(theme) {
        return theme === Material.Dark ? "#61FFFFFF" : "#61000000"
    }
    function textFieldFilledContainerColor(theme) {
        return theme === Material.Dark ? "#33FFFFFF" : "#0F000000"
    }
}
