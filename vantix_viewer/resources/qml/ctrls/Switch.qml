import QtQuick.Controls as O

O.SwitchDelegate {}
