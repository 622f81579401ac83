import QtQuick
import GenTLDataStream

// The two players of a stream display, in one place: `live` posts the capture's newest frames,
// `replay` the frames a stopped capture kept. A test may hand in its own `replay` with the same
// members (frameCount, canPlayback, running, currentFrameSeq, start, stop).
QtObject {
    id: players

    property var capture: null
    property var viewer: null
    property QtObject live: RealtimePlayer {
        capture: players.capture
        viewer: players.viewer
    }
    property QtObject replay: PlaybackPlayer {
        capture: players.capture
        viewer: players.viewer
    }

    readonly property int frameCount: replay ? replay.frameCount : 0
    readonly property bool canPlayback: replay ? replay.canPlayback : false
    readonly property bool replayRunning: replay ? replay.running : false
    readonly property int currentFrameSeq: replay ? replay.currentFrameSeq : 0

    signal replayStopped()
    signal currentFrameChanged()

    function startLive() { if (live && capture && viewer) live.start() }
    function stopLive() { if (live) live.stop() }
    function startReplay() { if (replay) replay.start() }
    function stopReplay() { if (replay) replay.stop() }
    function showFrame(seq) {
        if (replay && !replay.running)
            replay.currentFrameSeq = Math.round(seq)
    }

    property Connections __replayWatch: Connections {
        target: players.replay
        ignoreUnknownSignals: true
        function onRunningChanged() { if (!players.replay.running) players.replayStopped() }
        function onCurrentFrameChanged() { players.currentFrameChanged() }
    }
}
