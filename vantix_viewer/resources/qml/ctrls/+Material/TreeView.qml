import QtQuick
import QtQuick.Controls

TreeView {}
