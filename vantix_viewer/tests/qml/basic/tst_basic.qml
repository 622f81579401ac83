import QtQuick
import QtQuick.Controls
import QtTest
import VantixViewer

// Run under the Basic style: every pair is that style's stock control.
TestCase {
    name: "BasicStyle"
    when: windowShown
    width: 400
    height: 400

    Component { id: switchComp; Switch { text: "on" } }
    Component { id: fieldComp; TextField { } }
    Component { id: spinComp; SpinBox { from: 1; to: 99999 } }
    Component { id: highlightComp; HighlightViewDelegate { } }
    Component { id: realSpinComp; RealSpinBox { stepSize: "" } }

    function test_pairsAreStockControls() {
        const sw = createTemporaryObject(switchComp, this)
        verify(sw instanceof SwitchDelegate, "the set's Switch is a switch delegate here")
        const tf = createTemporaryObject(fieldComp, this)
        compare(tf.textFieldHeight, undefined)
        const sp = createTemporaryObject(spinComp, this)
        compare(sp.refText, undefined)
        compare(sp.touchTarget, undefined)
        const hl = createTemporaryObject(highlightComp, this)
        compare(hl.color, Qt.color("transparent"))
        compare(hl.border.color, hl.palette.highlight)
    }

    function test_singlesKeepTheirLayoutAroundStockParts() {
        const r = createTemporaryObject(realSpinComp, this)
        compare(r.leftPadding, 2)
        compare(r.rightPadding, 2)
    }
}
