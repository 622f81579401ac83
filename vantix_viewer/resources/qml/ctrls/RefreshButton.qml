import QtQuick
import QtQuick.Controls

// Spins while a refresh runs; a started turn always runs on to rest upright.
RoundButton {
    id: control

    property bool refreshing: false

    flat: true
    icon.name: "refresh"
    highlighted: refreshing

    RotationAnimator {
        target: control
        from: 0
        to: 360
        duration: 1000
        loops: Animation.Infinite
        alwaysRunToEnd: true
        running: control.refreshing
    }
}
