import QtQuick
import QtQuick.Controls
import VantixViewer
import VantixViewerData
import GenTLDataStream

// A data stream row: a live thumbnail with a start/stop button. The player stops and the display
// lets go of its frame before the row and its capture go.
ModuleDelegate {
    id: control

    property QtObject capture: null
    // Where the stream is, in words ("Arden(ZA2401-0001) device0 stream0"): two cards' streams of
    // one name are told apart by a screen reader and in the tip.
    property string place: text
    // Why the last start of this stream did not run, told on its thumbnail (cause first); empty
    // while it runs or once a start went well.
    readonly property string failure: capture && capture.running !== true && (capture.error ?? "") !== ""
                                      ? GlobalData.causeFirst(Translator.captureFailed, capture.error) : ""
    toolTipText: failure !== "" ? failure : text
    readonly property var dsViewer: thumb.viewer

    contentItem: StreamView {
        id: thumb
        objectName: "streamThumbnail"
        enabled: false
        focusVisible: false
        implicitWidth: 160
        implicitHeight: 90

        Label {
            objectName: "thumbnailFailure"
            z: 1
            visible: control.failure !== ""
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            padding: 2
            text: control.failure
            elide: Text.ElideRight
            maximumLineCount: 2
            wrapMode: Text.Wrap
            font.pixelSize: 11
            // Over the picture, whatever it shows: a dark band, the red kept readable on it.
            color: GlobalData.readable("#E8202A", ["#1E1E1E"], "#FFFFFF")
            background: Rectangle { color: "#1E1E1E"; opacity: 0.9 }
        }
        Label {
            z: 1
            text: control.text
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
        }
    }

    RoundButton {
        objectName: "captureButton"
        x: thumb.x
        y: thumb.y + (thumb.height - height) / 2
        z: 2
        highlighted: control.capture ? control.capture.running : false
        icon.name: highlighted ? "stop" : "play"
        // The keys act on the chosen row (Space or Enter on it), not on a button of another row.
        focusPolicy: Qt.NoFocus
        Accessible.name: (highlighted ? Translator.stopCapture : Translator.startCapture) + " " + control.place
        ToolTip.visible: hovered
        ToolTip.delay: 500
        ToolTip.text: Accessible.name
        onClicked: control.toggleCapture()
    }

    function toggleCapture() {
        const c = control.capture
        if (!c)
            return
        if (c.running)
            c.cancel()
        else if (c.prepare())
            c.start()
    }

    RealtimePlayer {
        id: player
        capture: control.capture
        viewer: control.dsViewer
    }

    function __follow() {
        if (capture && capture.capturing) {
            player.start()
        } else {
            player.stop()
            if (dsViewer)
                dsViewer.clearFrame()
        }
    }
    function release() {
        player.stop()
        if (dsViewer)
            dsViewer.clearForDestruct()
    }

    Connections {
        target: control.capture
        ignoreUnknownSignals: true
        function onCapturingChanged() { control.__follow() }
    }
    onCaptureChanged: __follow()
    Component.onCompleted: __follow()
    onRemove: release()
    Component.onDestruction: player.stop()
}
