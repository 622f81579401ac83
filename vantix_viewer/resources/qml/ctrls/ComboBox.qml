import QtQuick.Controls as O

O.ComboBox {}
