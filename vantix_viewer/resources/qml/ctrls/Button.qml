import QtQuick.Controls as O

O.Button {}
