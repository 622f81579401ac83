import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import SortFilterProxyModel
import VantixViewerData
import VantixViewer

// Every control of the set in its states, and a feature tree with every editor kind.
ApplicationWindow {
    id: win
    width: 1880
    height: 1000
    visible: true
    title: "gallery"

    readonly property var featureModel: galleryModel

    Component.onCompleted: GlobalConfig.debugMode = false

    RowLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 16

        ColumnLayout {
            objectName: "controlColumn"
            Layout.preferredWidth: 720
            Layout.maximumWidth: 720
            Layout.fillHeight: true
            spacing: 6

            Label { text: Translator.shotSettings + " / " + Translator.miscSettings; font.pixelSize: 18 }

            GridLayout {
                columns: 4
                columnSpacing: 12
                rowSpacing: 6

                Label { text: "Button" }
                Button { objectName: "galleryButton"; text: Translator.saveConfig }
                Button { text: Translator.loadConfig; highlighted: true }
                Button { text: Translator.cancel; enabled: false }

                Label { text: "Button icon" }
                Button { objectName: "galleryIconButton"; icon.name: "refresh"; text: Translator.featureTree }
                Button { icon.name: "play"; flat: true; text: Translator.sampleCard }
                Button { icon.name: "folder"; checkable: true; checked: true; text: Translator.file }

                Label { text: "TextField" }
                TextField { objectName: "galleryTextField"; placeholderText: Translator.searchBarHolder }
                TextField { text: "image_"; placeholderText: Translator.imageFileName }
                TextField { text: Translator.imageSavePath; enabled: false }

                Label { text: "SpinBox" }
                SpinBox { objectName: "gallerySpinBox"; from: 1; to: 99999; value: 100; editable: true }
                SpinBox { from: 1; to: 99999; value: 99999 }
                SpinBox { from: 1; to: 10; value: 5; enabled: false }

                Label { text: "RealSpinBox" }
                RealSpinBox { objectName: "galleryRealSpinBox"; value: "1.25"; from: "0"; to: "10"; implicitWidth: 160 }
                RealSpinBox { value: "0"; from: "0"; to: "10"; implicitWidth: 160 }
                RealSpinBox { value: "3"; stepSize: ""; implicitWidth: 160 }

                Label { text: "Switch" }
                Switch { objectName: "gallerySwitch"; text: Translator.autoExpand; checked: true }
                Switch { text: Translator.debug }
                Switch { text: Translator.autoCreateSubDir; checked: true; enabled: false }

                Label { text: "ComboBox" }
                ComboBox {
                    objectName: "galleryComboBox"
                    Component.onCompleted: popup.open()
                    model: [Translator.beginner, Translator.expert, Translator.guru]
                    // Narrower than its entries, as in a feature tree's value column.
                    implicitWidth: 48
                }
                ComboBox { model: GlobalData.imageFormatList; currentIndex: 1; implicitContentWidthPolicy: ComboBox.WidestText }
                ComboBox { model: [Translator.unitMs]; enabled: false; implicitContentWidthPolicy: ComboBox.WidestText }

                Label { text: "RangeSlider" }
                RangeSlider { objectName: "galleryRangeSlider"; from: 0; to: 100; first.value: 20; second.value: 70; Layout.preferredWidth: 200 }
                RangeSlider { from: 0; to: 10; stepSize: 2; snapMode: RangeSlider.SnapAlways; first.value: 2; second.value: 8; Layout.preferredWidth: 200 }
                RangeSlider { from: 0; to: 10; first.value: 2; second.value: 8; enabled: false; Layout.preferredWidth: 200 }

                Label { text: "SearchBar" }
                SearchBar { objectName: "gallerySearchBar"; placeholderText: Translator.searchBarHolder; Layout.preferredWidth: 200 }
                SearchBar { text: "Exposure"; Layout.preferredWidth: 200 }
                RowLayout {
                    RefreshButton { objectName: "galleryRefreshButton" }
                    RefreshButton { highlighted: true }
                }

                Label { text: "TabBar" }
                TabBar {
                    Layout.columnSpan: 3
                    ClosableTabButton { text: Translator.tlDataStream + " 0"; width: implicitWidth }
                    ClosableTabButton { text: Translator.tlDataStream + " 1"; width: implicitWidth }
                }
            }

            Label { text: "BreadCrumb" }
            BreadCrumb {
                objectName: "galleryBreadCrumb"
                Layout.fillWidth: true
                folder: "file:///usr/share/doc"
            }

            Label { text: "HighlightViewDelegate" }
            Rectangle {
                Layout.preferredWidth: 160
                Layout.preferredHeight: 60
                color: "transparent"
                HighlightViewDelegate { objectName: "galleryHighlight"; anchors.fill: parent; border.width: 3 }
                Label { anchors.centerIn: parent; text: Translator.tlRemoteCamera }
            }

            Item { Layout.fillHeight: true }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Label { text: Translator.featureList + " — " + Translator.featureDescription; font.pixelSize: 18 }

            SortFilterProxyModel {
                id: proxy
                sourceModel: win.featureModel
                delayed: true
                recursiveFilteringEnabled: true
                RegExpFilter { roleName: "display"; pattern: ""; caseSensitivity: Qt.CaseInsensitive }
            }

            TreeView {
                id: featureTree
                objectName: "galleryFeatureTree"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: proxy
                selectionBehavior: TableView.SelectRows
                columnWidthProvider: col => col === 0 ? 300 : width - 300
                delegate: XmlCfgDelegateChooser { displayRoleName: "display" }
                AutoExpander { enabled: true }
            }
        }
    }

    FileDialog {
        id: fileDialog
        objectName: "galleryFileDialog"
        x: 12
        y: 630
        width: 700
        height: 360
        modal: false
        closePolicy: Popup.NoAutoClose
        nameFilters: ["Common Transport Interface (*.cti)", "All (*)"]
        currentFolder: "file:///usr/share"
    }
    function openDialog() { fileDialog.open() }
}
