import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.qmlmodels
import vport_util

ApplicationWindow {
    id: window
    visible: true
    width: Math.max(580, comTable.implicitWidth)
    height: 480
    title: Translator.serialUtil

    Rectangle {
        anchors.fill: parent
        color: palette.shadow
    }

    TableModel {
        id: tableModel
        TableModelColumn { display: "loc_sn" }
        TableModelColumn { display: "card_model" }
        TableModelColumn { display: "loc_idx" }
        TableModelColumn { display: "com_id" }
        TableModelColumn { display: "com_id" }
        Component.onCompleted: {
            const infos = serialManager.getInfos()
            for (let i = 0; i < infos.length; ++i)
                appendRow(infos[i])
        }
    }

    Connections {
        target: serialManager
        function onInfoChanged(row) {
            tableModel.setRow(row, serialManager.getInfo(row))
            comTable.forceLayout()  // "Delete" is wider than "Add"
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 16

        RowLayout {
            Layout.alignment: Qt.AlignRight
            ButtonGroup {
                id: languages
                onCheckedButtonChanged: {
                    Translator.lang = checkedButton.lang
                    comTable.forceLayout()
                }
            }
            RadioButton {
                objectName: "english"
                property string lang: "en_US"
                text: "English"
                ButtonGroup.group: languages
                checked: true
            }
            RadioButton {
                objectName: "chinese"
                property string lang: "zh_CN"
                text: "简体中文"
                ButtonGroup.group: languages
            }
        }

        ComTable {
            id: comTable
            Layout.fillWidth: true
            Layout.fillHeight: true
            model: tableModel
            visible: tableModel.rowCount > 0
        }

        // Keeps the language row at the top while the table is hidden.
        Item {
            Layout.fillHeight: true
            visible: !comTable.visible
        }
    }

    BusyIndicator {
        anchors.centerIn: parent
        scale: 4
        running: serialManager.running
    }

    Label {
        objectName: "notDetected"
        anchors.centerIn: parent
        visible: !comTable.visible
        text: Translator.notDetected
        font.pixelSize: 20
        color: "red"
    }
}
