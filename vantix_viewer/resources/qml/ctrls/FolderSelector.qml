import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs as Dlg
import VantixViewer
import VantixViewerData

// A folder path chosen in a folder dialog (the field is not typed into).
RowLayout {
    id: control

    property alias text: field.text
    readonly property alias dialog: dialog

    // What the folder is for, as a screen reader names the field and its button.
    property string label: Translator.imageSavePath
    signal accepted()

    function open() {
        dialog.currentFolder = vvUtil.toUrl(field.text)
        dialog.open()
    }

    TextField {
        id: field
        objectName: "folderField"
        Accessible.name: control.label
        Layout.fillWidth: true
        Layout.minimumWidth: 160
        readOnly: true
        ToolTip.visible: area.containsMouse && text.length > 0
        ToolTip.text: text
        ToolTip.delay: 1000
        ToolTip.timeout: 5000
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: control.open()
        }
    }
    RoundButton {
        objectName: "folderButton"
        flat: true
        icon.name: "folder"
        Accessible.name: control.label
        ToolTip.visible: hovered && control.label !== ""
        ToolTip.delay: 500
        ToolTip.text: control.label
        onClicked: control.open()
    }
    Dlg.FolderDialog {
        id: dialog
        options: Dlg.FolderDialog.DontUseNativeDialog
        acceptLabel: Translator.dlgOk
        rejectLabel: Translator.dlgCancel
        onAccepted: {
            field.text = vvUtil.toLocalFile(selectedFolder)
            control.accepted()
        }
    }
}
