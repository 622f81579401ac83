import QtQuick
import QtQuick.Controls as O

// The stock delegate draws its text in the button-text colour over the base colour; a style whose
// buttons are pictures (Imagine) pairs white button text with a white base. Text over a base takes
// the text colour, which every style pairs with its base.
O.TreeViewDelegate {
    id: control
    // False where a cell draws its text itself (a category title spanning the row): the stock
    // label then stays unseen, whatever order the completion handlers run in.
    property bool drawsText: true
    Component.onCompleted: {
        if (contentItem && contentItem.color !== undefined)
            contentItem.color = Qt.binding(() => !control.drawsText ? "transparent"
                                               : control.highlighted ? control.palette.highlightedText
                                                                     : control.palette.text)
    }
}
