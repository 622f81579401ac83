import QtQuick
import QtQuick.Controls as O

// The stock delegate draws its text in the button-text colour over the base colour; a style whose
// buttons are pictures (Imagine) pairs white button text with a white base. Text over a base takes
// the text colour, which every style pairs with its base.
O.TreeViewDelegate {
    id: control
    Component.onCompleted: {
        if (contentItem && contentItem.color !== undefined)
            contentItem.color = Qt.binding(() => control.highlighted ? control.palette.highlightedText
                                                                      : control.palette.text)
    }
}
