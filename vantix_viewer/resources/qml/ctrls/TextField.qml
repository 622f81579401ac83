import QtQuick.Controls as O

O.TextField {}
