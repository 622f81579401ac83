import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import Qt.labs.qmlmodels
import QtQml.Models
import VtxUtils
import VantixViewerData
import VantixViewer

// The path of a folder as a row of crumbs; a separator opens the sub-folders of the folder to
// its left.
ListView {
    id: control

    property url folder
    readonly property url currentFolder: __currentFolder
    property url __currentFolder

    clip: true
    orientation: ListView.Horizontal
    snapMode: ListView.SnapToItem
    highlightMoveDuration: 0
    highlightRangeMode: ListView.ApplyRange
    implicitHeight: contentHeight
    model: breadcrumbModel
    currentIndex: count - 1

    function __updateCurrentFolder(url) {
        const list = FileIO.breadcrumb(url)
        let i = 0
        while (i < list.length && i < breadcrumbModel.count) {
            const have = breadcrumbModel.get(i)
            if (have.isSeparator !== list[i].isSeparator || have.url !== list[i].url)
                break
            ++i
        }
        if (i < breadcrumbModel.count)
            breadcrumbModel.remove(i, breadcrumbModel.count - i)
        for (; i < list.length; ++i)
            breadcrumbModel.append(list[i])
        __currentFolder = url
    }

    function __openPopup(parentItem, url) {
        separatorPopup.parent = parentItem
        popupModel.folder = url
        popupListView.model = popupModel
        separatorPopup.open()
    }

    onFolderChanged: __updateCurrentFolder(folder)
    Component.onCompleted: __updateCurrentFolder(folder)

    ListModel { id: breadcrumbModel }

    FolderListModel {
        id: popupModel
        showFiles: false
        sortCaseSensitive: false
    }

    Popup {
        id: separatorPopup
        margins: 0
        onClosed: {
            popupListView.contentWidth = -1
            popupListView.model = null
        }

        ListView {
            id: popupListView
            anchors.fill: parent
            implicitWidth: contentWidth
            implicitHeight: contentHeight

            function __openUrl(url) {
                separatorPopup.close()
                control.__updateCurrentFolder(url)
            }

            delegate: ItemDelegate {
                required property url fileUrl
                required property string fileName
                width: ListView.view.width
                text: fileName
                onClicked: popupListView.__openUrl(fileUrl)
                Component.onCompleted: {
                    if (implicitWidth > popupListView.contentWidth)
                        popupListView.contentWidth = implicitWidth
                }
            }
        }
    }

    delegate: DelegateChooser {
        role: "isSeparator"

        DelegateChoice {
            roleValue: true
            Button {
                required property int index
                required property string url
                height: control.height
                leftPadding: 0
                rightPadding: 0
                leftInset: 0
                rightInset: 0
                icon.width: 12
                icon.height: 12
                icon.name: "crumb-separator"
                Accessible.name: Translator.subFolders
                flat: true
                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                onClicked: control.__openPopup(this, url)
                Component.onCompleted: {
                    if (implicitHeight > control.contentHeight)
                        control.contentHeight = implicitHeight
                }
            }
        }

        DelegateChoice {
            roleValue: false
            Button {
                required property int index
                required property string url
                required property string dirName
                height: control.height
                flat: true
                text: dirName
                // A folder's name as it is spelled (Material writes button texts in capitals).
                font.capitalization: Font.MixedCase
                implicitWidth: implicitContentWidth + leftPadding + rightPadding
                onClicked: {
                    if (index >= control.count - 1)
                        return
                    // Trim first: a user that follows currentFolder may set the folder back at once.
                    breadcrumbModel.remove(index + 1, breadcrumbModel.count - index - 1)
                    control.__currentFolder = url
                }
                Component.onCompleted: {
                    if (implicitHeight > control.contentHeight)
                        control.contentHeight = implicitHeight
                }
            }
        }
    }
}
