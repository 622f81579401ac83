import QtQuick.Controls as O

O.SpinBox {}
