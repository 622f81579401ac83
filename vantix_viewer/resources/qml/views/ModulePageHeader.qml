import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import VantixViewer
import VantixViewerData

// The header of the module page: title, collapse/expand all, auto expand, refresh and the compact
// toggle; in compact mode only toggle, title icon and refresh, one above the other; when narrow the
// buttons in two rows without the title.
Control {
    id: control

    property alias compactMode: compactToggle.checked
    property bool dataValid: false
    property alias refreshing: refreshButton.refreshing
    property alias autoExpand: autoExpandButton.checked
    // Set by a window too narrow for the panes' headers in one row (a small or scaled screen).
    property bool narrow: false
    // The twin on the feature page sets these.
    property string titleIcon: "moduleList"
    property string titleText: Translator.moduleList
    property bool autoExpandDefault: GlobalConfig.moduleTreeAutoExpand
    property bool autoRefresh: GlobalConfig.moduleRefreshStyle === "auto"
    property int autoRefreshInterval: GlobalConfig.autoRefreshModuleInterval

    signal refresh(bool force)
    signal expandAll()
    signal collapseAll()

    function __refreshOnce() {
        if (!refreshing)
            refresh(GlobalConfig.invalidateAllWhenChanged)
    }

    component HeaderButton: RoundButton {
        property string tip: ""
        flat: true
        ToolTip.delay: 1000
        ToolTip.timeout: 5000
        ToolTip.visible: hovered && tip !== ""
        ToolTip.text: tip
        Accessible.name: tip !== "" ? tip : text
    }

    IconTitle {
        id: title
        objectName: "titleButton"
        iconName: control.titleIcon
        text: control.titleText
        font: control.font
        display: control.compactMode ? AbstractButton.IconOnly : AbstractButton.TextBesideIcon
        // On a narrow page the buttons keep their room and the title gives way.
        visible: control.compactMode || (!control.narrow && control.__titleFits)
    }
    HeaderButton {
        id: collapseButton
        objectName: "collapseAllButton"
        icon.name: "minus"
        tip: Translator.collapseAll
        enabled: control.dataValid
        onClicked: control.collapseAll()
    }
    HeaderButton {
        id: expandButton
        objectName: "expandAllButton"
        icon.name: "plus"
        tip: Translator.expandAll
        enabled: control.dataValid
        onClicked: control.expandAll()
    }
    HeaderButton {
        id: autoExpandButton
        objectName: "autoExpandButton"
        icon.name: "autoExpand"
        tip: Translator.autoExpand
        checkable: true
        highlighted: checked
        enabled: control.dataValid
        Component.onCompleted: checked = control.autoExpandDefault
    }
    RefreshButton {
        id: refreshButton
        objectName: "refreshButton"
        Accessible.name: Translator.refresh
        ToolTip.delay: 1000
        ToolTip.timeout: 5000
        ToolTip.visible: hovered
        ToolTip.text: Translator.refresh
        enabled: control.dataValid
        onClicked: control.__refreshOnce()
        Timer {
            objectName: "autoRefreshTimer"
            repeat: true
            triggeredOnStart: true
            running: control.autoRefresh && control.dataValid
            interval: control.autoRefreshInterval
            onTriggered: control.__refreshOnce()
        }
    }
    HeaderButton {
        id: compactToggle
        objectName: "compactToggle"
        icon.name: "doubleArrowRight"
        tip: Translator.compactView
        checkable: true
        rotation: checked ? 0 : 180
        Behavior on rotation { PropertyAnimation {} }
    }

    // The buttons of the wide layout side by side, without the title: the least the header needs
    // in one row.
    readonly property real buttonsWidth: collapseButton.implicitWidth + expandButton.implicitWidth
                                         + autoExpandButton.implicitWidth + refreshButton.implicitWidth
                                         + compactToggle.implicitWidth + 4 * wideLayout.columnSpacing
    readonly property real __buttonsWidth: narrow ? __narrowWidth : buttonsWidth
    // The first of the two rows of a narrow header, the wider one.
    readonly property real __narrowWidth: collapseButton.implicitWidth + expandButton.implicitWidth
                                          + autoExpandButton.implicitWidth + 2 * wideLayout.columnSpacing
    // With the title beside them: the width the page takes where the window has room.
    readonly property real fullWidth: leftPadding + rightPadding + __buttonsWidth + title.implicitWidth + wideLayout.columnSpacing
    readonly property bool __titleFits: availableWidth >= __buttonsWidth + title.implicitWidth + wideLayout.columnSpacing

    // 6.4 has no layout proxies: the same buttons move between the two layouts.
    Item { id: filler; Layout.fillWidth: true; visible: !control.narrow }
    Item { id: unused; visible: false }
    contentItem: Item {
        implicitWidth: control.compactMode ? compactLayout.implicitWidth : control.__buttonsWidth
        implicitHeight: control.compactMode ? compactLayout.implicitHeight : wideLayout.implicitHeight
        GridLayout {
            id: wideLayout
            anchors.fill: parent
            visible: !control.compactMode
            columns: control.narrow ? 3 : 7
            rowSpacing: 0
        }
        ColumnLayout { id: compactLayout; anchors.fill: parent; visible: control.compactMode }
    }

    function __place() {
        const wide = [title, filler, collapseButton, expandButton, autoExpandButton, refreshButton, compactToggle]
        const compact = [compactToggle, title, refreshButton]
        const shown = compactMode ? compact : wide
        const target = compactMode ? compactLayout : wideLayout
        for (const item of wide)
            if (shown.indexOf(item) < 0)
                item.parent = unused
        for (const item of shown)
            item.parent = target
    }
    onCompactModeChanged: __place()
    Component.onCompleted: __place()
}
