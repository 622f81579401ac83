import QtQuick
import QtQuick.Controls as O

// The list is as wide as its widest entry (within the window), not cut to the box: entries that
// differ only at their end (Mono10, Mono12) stay apart.
O.ComboBox {
    id: control
    readonly property real __widestEntry: {
        let w = 0
        const rows = popup.contentItem && popup.contentItem.contentItem ? popup.contentItem.contentItem.children : []
        for (let i = 0; i < rows.length; ++i)
            w = Math.max(w, rows[i].implicitWidth ?? 0)
        return w
    }
    popup.width: Math.min(Math.max(control.width, control.__widestEntry + popup.leftPadding + popup.rightPadding),
                          control.Window.width - 24)
    popup.leftMargin: 12
    popup.rightMargin: 12
}
