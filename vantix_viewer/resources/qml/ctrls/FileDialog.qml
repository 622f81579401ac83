import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import Qt.labs.qmlmodels
import QtQml.Models
import VtxUtils
import VantixViewerData
import VantixViewer

// The viewer's own dialog for choosing one existing file, drawn in the scene.
Dialog {
    id: control

    // The folder shown. The list and the path bar both follow this property: the model's own
    // folder signal comes from its lister thread and may not come at all for a folder set from code.
    property url currentFolder
    property var nameFilters: []
    property alias showDirsFirst: folderModel.showDirsFirst
    property alias sortCaseSensitive: folderModel.sortCaseSensitive
    readonly property url selectedFile: fileListView.currentItem ? fileListView.currentItem.fileUrl : ""
    readonly property bool __selectedIsDir: fileListView.currentItem ? fileListView.currentItem.fileIsDir : false

    // "Description (a, b)" -> ["a", "b"]: the text between the last "(" and the last ")", split
    // at commas and trimmed.
    function parseNameFilter(entry) {
        if (entry === undefined || entry === null)
            return []
        const text = String(entry)
        const inner = text.substring(text.lastIndexOf("(") + 1, text.lastIndexOf(")"))
        return inner.split(",").map(s => s.trim())
    }

    // Without a folder given the model starts in the working folder; show that one.
    Component.onCompleted: if (currentFolder.toString() === "") currentFolder = folderModel.folder

    FolderListModel {
        id: folderModel
        folder: control.currentFolder
        showDirsFirst: true
        sortCaseSensitive: false
        nameFilters: control.parseNameFilter(filterComboBox.currentValue)
    }

    header: RowLayout {
        RoundButton {
            objectName: "upLevelButton"
            icon.name: "uplevel"
            flat: true
            enabled: control.opened && folderModel.parentFolder.toString() !== ""
            onClicked: control.currentFolder = folderModel.parentFolder
        }
        BreadCrumb {
            id: breadcrumbView
            objectName: "pathBar"
            Layout.fillWidth: true
            clip: true
            implicitHeight: contentHeight
            implicitWidth: contentWidth
            folder: control.currentFolder
            onCurrentFolderChanged: control.currentFolder = currentFolder
        }
    }

    contentItem: ListView {
        id: fileListView
        clip: true
        implicitWidth: 400
        implicitHeight: 300
        model: folderModel
        highlight: Rectangle { color: "lightsteelblue"; radius: 5 }
        highlightMoveDuration: 250
        ScrollBar.vertical: ScrollBar { }

        delegate: ItemDelegate {
            required property int index
            required property string fileName
            required property string filePath
            required property url fileUrl
            required property string fileBaseName
            required property string fileSuffix
            required property double fileSize
            required property date fileModified
            required property date fileAccessed
            required property bool fileIsDir
            width: ListView.view.width
            icon.name: fileIsDir ? "folder" : "file"
            text: fileName
            onClicked: fileListView.currentIndex = index
            onDoubleClicked: {
                fileListView.currentIndex = index
                if (fileIsDir)
                    control.currentFolder = fileUrl
            }
        }
    }

    footer: DialogButtonBox {
        id: buttonBox
        leftPadding: padding + filterRow.implicitWidth + spacing

        Button {
            objectName: "openButton"
            text: Translator.openFile
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            enabled: fileListView.currentIndex >= 0 && !control.__selectedIsDir
        }
        Button {
            objectName: "cancelButton"
            text: Translator.cancel
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }

    RowLayout {
        id: filterRow
        parent: control.footer
        anchors.left: parent ? parent.left : undefined
        anchors.leftMargin: parent ? parent.padding : 0
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        Label { text: Translator.filter }
        ComboBox {
            id: filterComboBox
            objectName: "filterComboBox"
            model: control.nameFilters
            flat: true
            topPadding: 0
            bottomPadding: 0
            topInset: 0
            bottomInset: 0
            implicitContentWidthPolicy: ComboBox.WidestTextWhenCompleted
        }
    }
}
