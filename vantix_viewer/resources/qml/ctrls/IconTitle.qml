import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl

// A title with its icon: text to a screen reader and passed by Tab. A button drawn without a
// frame was read as a push button (a control's role is fixed by its kind).
Item {
    id: control

    // Its own property: the label's text sends no change, and a name bound to it stayed in the
    // language the window opened in.
    property string text: ""
    property alias iconName: label.icon.name
    property alias display: label.display
    property font font: Qt.application.font
    property real padding: 6

    implicitWidth: label.implicitWidth + 2 * padding
    implicitHeight: label.implicitHeight + 2 * padding
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    IconLabel {
        id: label
        anchors.centerIn: parent
        text: control.text
        spacing: 6
        font: control.font
        color: control.palette.windowText
        icon.color: control.palette.windowText
        icon.width: 24
        icon.height: 24
    }
}
