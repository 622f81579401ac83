import QtQuick.Controls as O

O.TreeViewDelegate {}
