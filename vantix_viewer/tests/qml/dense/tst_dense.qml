import QtQuick
import QtQuick.Controls
import QtTest
import QtQuick.Controls.Material as M
import ViewerTest

// Run with Dense as the controls style: the stock TreeViewDelegate is Dense's.
TestCase {
    id: tc
    name: "DenseStyle"
    when: windowShown
    width: 400
    height: 400

    RecordingFeatureModel { id: fm }

    TreeView {
        id: tree
        anchors.fill: parent
        model: fm
        delegate: TreeViewDelegate {
            contentItem: Item { implicitWidth: 160; implicitHeight: tc.contentHeight }
        }
    }

    property real contentHeight: 90

    function test_rowKeepsEightAboveAndBelowContent() {
        fm.addTopRow({ display: "stream", type: "title" }, { type: "label", display: "x" })
        tryVerify(() => tree.itemAtCell(Qt.point(0, 0)) !== null)
        const row = tree.itemAtCell(Qt.point(0, 0))
        compare(row.buttonHeight, undefined, "the Dense delegate declares no buttonHeight")
        compare(row.implicitHeight, 106)
        contentHeight = 4
        // A low content: the Material button height of the dense variant plus 16.
        compare(row.implicitHeight, row.M.Material.buttonHeight + 16)
    }
}
