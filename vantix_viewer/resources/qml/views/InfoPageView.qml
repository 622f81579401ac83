import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One loaded component per sub-page of the info page.
Control {
    id: control

    property var model
    property alias currentIndex: stack.currentIndex
    readonly property var currentItem: {
        const loader = repeater.count > stack.currentIndex && stack.currentIndex >= 0 ? repeater.itemAt(stack.currentIndex) : null
        return loader ? loader.item : null
    }

    function release() {
        for (let i = 0; i < repeater.count; ++i) {
            const page = repeater.itemAt(i).item
            if (page && typeof page.release === "function")
                page.release()
        }
    }

    contentItem: StackLayout {
        id: stack
        Repeater {
            id: repeater
            model: control.model
            Loader {
                required property int index
                source: "../ctrls/" + control.model.get(index).source + ".qml"
            }
        }
    }
}
