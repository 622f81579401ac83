import QtQuick
import QtQuick.Controls
import VantixViewerData

// The current feature's name, unit and description: read-only, wrapped, scrollable.
Flickable {
    id: control

    property alias text: area.text

    implicitWidth: 100
    implicitHeight: 200
    clip: true
    contentWidth: area.width
    contentHeight: area.implicitHeight
    ScrollBar.horizontal: ScrollBar {}
    ScrollBar.vertical: ScrollBar {}

    TextArea {
        id: area
        objectName: "descriptionText"
        Accessible.name: Translator.featureDescription
        width: control.width
        background: null
        readOnly: true
        wrapMode: TextEdit.Wrap
        horizontalAlignment: Text.AlignJustify
        // A cursor above the visible part comes to the top edge.
        onCursorRectangleChanged: if (cursorRectangle.y < control.contentY) control.contentY = cursorRectangle.y
    }
}
