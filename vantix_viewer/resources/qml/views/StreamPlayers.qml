import QtQuick

// The two players of a stream display, in one place: `live` posts the capture's newest frames,
// `replay` the frames a stopped capture kept. They are the RealtimePlayer and PlaybackPlayer of
// GenTLDataStream; while that module does not offer them, both stay null, `available` is false
// and the display shows no frames (nothing pretends to play). A test may hand in its own objects
// with the same members before completion.
QtObject {
    id: players

    property var capture: null
    property var viewer: null
    property QtObject live: null
    property QtObject replay: null
    readonly property bool available: live !== null && replay !== null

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

    function __make(type) {
        try {
            return Qt.createQmlObject("import GenTLDataStream\n" + type + " {}", players, type)
        } catch (e) {
            return null
        }
    }

    property Connections __replayWatch: Connections {
        target: players.replay
        ignoreUnknownSignals: true
        function onRunningChanged() { if (!players.replay.running) players.replayStopped() }
        function onCurrentFrameChanged() { players.currentFrameChanged() }
    }

    Component.onCompleted: {
        if (!live)
            live = __make("RealtimePlayer")
        if (!replay)
            replay = __make("PlaybackPlayer")
        for (const p of [live, replay]) {
            if (!p)
                continue
            if (p.capture !== undefined)
                p.capture = Qt.binding(() => players.capture)
            if (p.viewer !== undefined)
                p.viewer = Qt.binding(() => players.viewer)
        }
    }
}
