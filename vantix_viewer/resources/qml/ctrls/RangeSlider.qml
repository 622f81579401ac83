import QtQuick.Controls as O

O.RangeSlider {}
