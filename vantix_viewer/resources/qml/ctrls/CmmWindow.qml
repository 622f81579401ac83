import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import VantixViewerData

// The viewer's top-level window: no system frame; its own window buttons and resize borders lie
// in the overlay above content and menu bar, and a press on the bare background moves the window.
ApplicationWindow {
    id: window

    flags: Qt.FramelessWindowHint | Qt.Window | Qt.NoDropShadowWindowHint

    // The room the window buttons take at the top right: a menu bar keeps its titles out of it,
    // so that no click meant for a menu lands on a window button.
    readonly property real windowButtonsWidth: buttons.implicitWidth + buttons.anchors.rightMargin
    readonly property real windowButtonsHeight: buttons.implicitHeight
    // Whether the keyboard moved the focus last (the program sets it on Tab and clears it on a
    // press of the pointer): a focus frame is drawn for keys only.
    property bool keyboardNavigation: false

    component WinCtrlButton: ToolButton {
        implicitWidth: 32
        implicitHeight: 32
        padding: 8
        icon.width: 16
        icon.height: 16
        // Never taken by Tab: the window system's keys close and resize a window.
        focusPolicy: Qt.NoFocus
        flat: true
        // A style that draws buttons from images (Imagine) fills them with a light blue the glyphs
        // hardly show on: there they are drawn on the bar itself.
        Component.onCompleted: if (background && background.color === undefined) background.visible = false
        // Styles that draw buttons from images (Imagine) give the glyph a colour that hardly shows
        // on their bar: the glyph is taken readable on the window's colours.
        icon.color: GlobalData.readable(palette.buttonText, [window.palette.window, window.palette.button],
                                        window.palette.windowText)
    }

    MouseArea {
        objectName: "windowBackground"
        anchors.fill: parent
        z: -1
        cursorShape: Qt.DragMoveCursor
        onPressed: window.startSystemMove()
    }

    Item {
        id: frame
        objectName: "windowFrame"
        parent: Overlay.overlay
        anchors.fill: parent
        readonly property int borderSize: 4

        // Declaration order is stacking order: the borders lie above the window buttons.
        RowLayout {
            id: buttons
            objectName: "windowButtons"
            spacing: 16
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.rightMargin: spacing / 2

            WinCtrlButton {
                objectName: "minimizeButton"
                icon.name: "minimize"
                Accessible.name: Translator.minimizeWindow
                onClicked: window.showMinimized()
            }
            WinCtrlButton {
                objectName: "maximizeButton"
                icon.name: window.visibility === Window.Maximized ? "window" : "maximize"
                Accessible.name: window.visibility === Window.Maximized ? Translator.restoreWindow : Translator.maximizeWindow
                onClicked: window.visibility === Window.Maximized ? window.showNormal() : window.showMaximized()
            }
            WinCtrlButton {
                objectName: "closeButton"
                icon.name: "close"
                Accessible.name: Translator.closeWindow
                onClicked: window.close()
                // Styles drawing buttons from images (Imagine) have no colour to set.
                Component.onCompleted: {
                    if (background && background.color !== undefined)
                        background.color = "red"
                    else if (background)
                        background.visible = false
                }
            }
        }

        component Border: MouseArea {
            property int edges
            onPressed: window.startSystemResize(edges)
        }
        Border {
            objectName: "resizeTopLeft"
            x: 0; y: 0; width: frame.borderSize; height: frame.borderSize
            cursorShape: Qt.SizeFDiagCursor; edges: Qt.LeftEdge | Qt.TopEdge
        }
        Border {
            objectName: "resizeTopRight"
            x: frame.width - width; y: 0; width: frame.borderSize; height: frame.borderSize
            cursorShape: Qt.SizeBDiagCursor; edges: Qt.RightEdge | Qt.TopEdge
        }
        Border {
            objectName: "resizeBottomLeft"
            x: 0; y: frame.height - height; width: frame.borderSize; height: frame.borderSize
            cursorShape: Qt.SizeBDiagCursor; edges: Qt.LeftEdge | Qt.BottomEdge
        }
        Border {
            objectName: "resizeBottomRight"
            x: frame.width - width; y: frame.height - height; width: frame.borderSize; height: frame.borderSize
            cursorShape: Qt.SizeFDiagCursor; edges: Qt.RightEdge | Qt.BottomEdge
        }
        Border {
            objectName: "resizeLeft"
            x: 0; y: frame.borderSize; width: frame.borderSize; height: frame.height - 2 * frame.borderSize
            cursorShape: Qt.SizeHorCursor; edges: Qt.LeftEdge
        }
        Border {
            objectName: "resizeRight"
            x: frame.width - width; y: frame.borderSize; width: frame.borderSize; height: frame.height - 2 * frame.borderSize
            cursorShape: Qt.SizeHorCursor; edges: Qt.RightEdge
        }
        Border {
            objectName: "resizeTop"
            x: frame.borderSize; y: 0; width: frame.width - 2 * frame.borderSize; height: frame.borderSize
            cursorShape: Qt.SizeVerCursor; edges: Qt.TopEdge
        }
        Border {
            objectName: "resizeBottom"
            x: frame.borderSize; y: frame.height - height; width: frame.width - 2 * frame.borderSize; height: frame.borderSize
            cursorShape: Qt.SizeVerCursor; edges: Qt.BottomEdge
        }
    }
}
