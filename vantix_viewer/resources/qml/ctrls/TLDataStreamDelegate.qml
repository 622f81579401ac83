import QtQuick
import QtQuick.Controls
import VantixViewer
import GenTLDataStream

// A data stream row: a live thumbnail with a start/stop button. The player stops and the display
// lets go of its frame before the row and its capture go.
ModuleDelegate {
    id: control

    property QtObject capture: null
    readonly property var dsViewer: thumb.viewer

    contentItem: StreamView {
        id: thumb
        objectName: "streamThumbnail"
        enabled: false
        focusVisible: false
        implicitWidth: 160
        implicitHeight: 90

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
        onClicked: {
            const c = control.capture
            if (!c)
                return
            if (c.running)
                c.cancel()
            else if (c.prepare())
                c.start()
        }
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
