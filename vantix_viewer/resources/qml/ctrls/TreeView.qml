import QtQuick as O

O.TreeView {}
