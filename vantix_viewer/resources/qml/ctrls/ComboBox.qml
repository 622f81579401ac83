import QtQuick
import QtQuick.Controls as O
import VantixViewerData

// The list is as wide as its widest entry, within the window.
O.ComboBox {
    id: control
    popup.width: Math.min(Math.max(control.width, GlobalData.widestEntry(popup) + popup.leftPadding + popup.rightPadding),
                          control.Window.width - 24)
    popup.leftMargin: 12
    popup.rightMargin: 12
}
