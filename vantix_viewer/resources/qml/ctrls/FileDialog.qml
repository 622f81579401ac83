import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import Qt.labs.qmlmodels
import QtQml.Models
import VtxUtils
import VantixViewerData
import VantixViewer

// The viewer's own dialog, drawn in the scene: choosing one existing file, or (fileMode SaveFile)
// naming a file to write. Qt 6.4's non-native save dialog hands out its choice without a scheme,
// cuts a typed full path and ignores plain name filters, so saving goes through this one too.
Dialog {
    id: control

    enum FileMode { OpenFile, SaveFile }
    property int fileMode: FileDialog.OpenFile
    property string acceptLabel: Translator.openFile
    // Added (after a dot) to a typed name whose last segment has no suffix; save mode only.
    property string defaultSuffix: ""
    // Save mode: a name that is already a file is taken only once the user agreed to replace it.
    property bool confirmOverwrite: true
    readonly property bool __saving: fileMode === FileDialog.SaveFile
    // The folder shown. The list and the path bar both follow this property: the model's own
    // folder signal comes from its lister thread and may not come at all for a folder set from code.
    property url currentFolder
    // What is listed: the folder, or its nearest existing parent while it is not there.
    readonly property url __shownFolder: FileIO.existingFolder(currentFolder)
    property var nameFilters: []
    // Not shown (the header is the folder bar): what a screen reader calls the dialog.
    title: __saving ? Translator.dlgSave : Translator.dlgOpen
    property alias showDirsFirst: folderModel.showDirsFirst
    property alias sortCaseSensitive: folderModel.sortCaseSensitive
    readonly property url selectedFile: __saving ? __savePath(nameField.text) : __chosen
    // The entry the user picked (click or arrow key) in the folder shown; empty until then. The
    // list's own current row is not the choice: the view keeps or sets it by itself whenever the
    // folder is listed anew.
    property url __chosen
    property bool __chosenIsDir: false
    property int __chosenRow: -1
    readonly property bool __chosenListed: __chosen.toString() !== "" && folderModel.count >= 0
                                           && folderModel.indexOf(__chosen) >= 0
    readonly property bool __canAccept: __saving ? selectedFile.toString() !== "" && !__namesFolder(nameField.text)
                                                 : __chosenListed && !__chosenIsDir

    // The accept button, Enter in the name or the list: what the user chose, once it may be taken.
    function __acceptChoice() {
        if (!__canAccept)
            return
        if (__saving && confirmOverwrite && FileIO.isFile(selectedFile)) {
            replaceDialog.path = vvUtil.toLocalFile(selectedFile)
            replaceDialog.open()
            return
        }
        accept()
    }

    function __choose(index) {
        if (index < 0 || index >= folderModel.count) {
            __chosen = ""
            __chosenIsDir = false
            __chosenRow = -1
            return
        }
        __chosenRow = index
        fileListView.currentIndex = index
        __chosenIsDir = folderModel.isFolder(index)
        __chosen = folderModel.get(index, "fileUrl")
    }
    // Another folder: nothing of the last one stays chosen.
    onCurrentFolderChanged: __choose(-1)

    // The file a typed name stands for: a full path as typed, else inside the folder shown; empty
    // while no name is typed.
    function __savePath(typed) {
        const name = typed.trim()
        if (name === "" || name.endsWith("/"))
            return ""
        const folder = vvUtil.toLocalFile(__shownFolder)
        let path = name.startsWith("/") ? name : folder + (folder.endsWith("/") ? "" : "/") + name
        const base = path.substring(path.lastIndexOf("/") + 1)
        if (defaultSuffix !== "" && base.indexOf(".") <= 0)
            path += "." + defaultSuffix
        return vvUtil.toUrl(path)
    }
    function __namesFolder(typed) {
        const name = typed.trim()
        if (name === "" || name.startsWith("/"))
            return false
        const i = folderModel.indexOf(vvUtil.toUrl(vvUtil.toLocalFile(__shownFolder) + "/" + name))
        return i >= 0 && folderModel.isFolder(i)
    }

    // "Description (a, b)" -> ["a", "b"]: the text between the last "(" and the last ")", split
    // at commas and trimmed.
    function parseNameFilter(entry) {
        if (entry === undefined || entry === null)
            return []
        const text = String(entry)
        const inner = text.substring(text.lastIndexOf("(") + 1, text.lastIndexOf(")"))
        return inner.split(",").map(s => s.trim())
    }

    // A name left from the last time is selected, so that typing replaces it.
    onOpened: {
        if (__saving) {
            nameField.forceActiveFocus()
            nameField.selectAll()
        } else {
            fileListView.forceActiveFocus()
        }
    }

    // Without a folder given the model starts in the working folder; show that one.
    Component.onCompleted: if (currentFolder.toString() === "") currentFolder = folderModel.folder

    FolderListModel {
        id: folderModel
        folder: control.__shownFolder
        showDirsFirst: true
        sortCaseSensitive: false
        nameFilters: control.parseNameFilter(filterComboBox.currentValue)
    }

    header: ColumnLayout {
        RowLayout {
            RoundButton {
                objectName: "upLevelButton"
                icon.name: "uplevel"
                Accessible.name: Translator.upLevel
                ToolTip.visible: hovered
                ToolTip.delay: 500
                ToolTip.text: Translator.upLevel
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
                folder: control.__shownFolder
                onCurrentFolderChanged: control.currentFolder = currentFolder
            }
        }
        RowLayout {
            visible: control.__saving
            Layout.leftMargin: control.leftPadding
            Layout.rightMargin: control.rightPadding
            Label { text: Translator.fileName }
            TextField {
                id: nameField
                objectName: "fileNameField"
                // Read by its label's words: it takes the keys when the dialog opens.
                Accessible.name: Translator.fileName
                Layout.fillWidth: true
                selectByMouse: true
                onAccepted: control.__acceptChoice()
            }
        }
    }

    contentItem: ListView {
        id: fileListView
        clip: true
        implicitWidth: 400
        implicitHeight: 300
        model: folderModel
        // Rows beyond the view are made when scrolled to, not ahead in the background: a folder
        // listed anew while such a row was still being made left Qt cancelling a row of the old
        // listing ("DelegateModel::cancel: index out range").
        cacheBuffer: 0
        // The chosen row is drawn by the style's own highlight, in its readable colours.
        highlightFollowsCurrentItem: false
        ScrollBar.vertical: ScrollBar { }
        // The listing changes under the choice (a file came or went): the highlight stays on it.
        onCountChanged: {
            if (control.__chosenListed)
                currentIndex = control.__chosenRow = folderModel.indexOf(control.__chosen)
        }
        // While the folder is being listed anew there is nothing to move over.
        Keys.onUpPressed: if (count > 0) control.__choose(control.__chosen.toString() !== "" ? Math.max(0, control.__chosenRow - 1) : 0)
        Keys.onDownPressed: if (count > 0) control.__choose(control.__chosen.toString() !== "" ? Math.min(count - 1, control.__chosenRow + 1) : 0)
        Keys.onReturnPressed: {
            if (control.__chosenListed && control.__chosenIsDir)
                control.currentFolder = control.__chosen
            else
                control.__acceptChoice()
        }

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
            highlighted: control.__chosenListed && index === control.__chosenRow
            onClicked: {
                control.__choose(index)
                // Saving over a listed file: its name goes into the name field.
                if (control.__saving && !fileIsDir)
                    nameField.text = fileName
            }
            onDoubleClicked: {
                control.__choose(index)
                if (fileIsDir)
                    control.currentFolder = fileUrl
            }
        }
    }

    footer: DialogButtonBox {
        Accessible.name: control.title
        id: buttonBox
        leftPadding: padding + filterRow.implicitWidth + spacing

        // Not the box's accept role, which would close the dialog before a replace was agreed to.
        Button {
            objectName: "openButton"
            text: control.acceptLabel
            DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
            enabled: control.__canAccept
            onClicked: control.__acceptChoice()
        }
        Button {
            objectName: "cancelButton"
            text: Translator.cancel
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }

    Dialog {
        id: replaceDialog
        objectName: "replaceFileDialog"
        property string path
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        // One line where the window has room for it, else as wide as the window allows, wrapped.
        contentWidth: Math.min(askMetrics.advanceWidth + 2, (parent ? parent.width : 600) * 0.9 - leftPadding - rightPadding)
        contentItem: Item {
            implicitHeight: askLabel.implicitHeight
            Label {
                id: askLabel
                objectName: "replaceFileText"
                width: parent.width
                text: Translator.replaceAsk.arg(replaceDialog.path)
                wrapMode: Text.WrapAnywhere
            }
        }
        TextMetrics {
            id: askMetrics
            font: askLabel.font
            text: askLabel.text
        }
        footer: DialogButtonBox {
            Button {
                objectName: "replaceButton"
                text: Translator.dlgReplace
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
            Button {
                id: keepButton
                objectName: "keepButton"
                text: Translator.cancel
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
        // Keeping the file is what a stray key press does.
        onOpened: keepButton.forceActiveFocus()
        onAccepted: control.accept()
        // Not replaced (button or Escape): back to the name, to type another one.
        onClosed: {
            if (control.visible) {
                nameField.forceActiveFocus()
                nameField.selectAll()
            }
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
