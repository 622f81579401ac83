import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VantixViewerData

// A command console no page lists yet: it reads no command.
ColumnLayout {
    function clear() {
        console.log("TODO: clear console")
    }
    TextArea {
        Layout.fillWidth: true
        Layout.fillHeight: true
        readOnly: true
        placeholderText: "TODO"
    }
    TextField {
        Layout.fillWidth: true
        placeholderText: Translator.pleaseInputCommand
    }
}
