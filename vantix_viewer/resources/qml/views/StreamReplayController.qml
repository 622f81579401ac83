import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Play button and frame slider for the frames a stopped capture kept.
RowLayout {
    id: control

    property int frameCount: 0
    property alias currentFrame: slider.value

    signal start()
    signal stop()

    // Switches the play button off without a signal.
    function init() {
        play.checked = false
    }

    ToolButton {
        id: play
        objectName: "playButton"
        checkable: true
        icon.name: checked ? "stop" : "play"
        onClicked: checked ? control.start() : control.stop()
    }
    Slider {
        id: slider
        objectName: "frameSlider"
        Layout.fillWidth: true
        enabled: !play.checked
        from: 0
        to: Math.max(0, control.frameCount - 1)
    }
}
