# The viewer's QML resources and the C++ that installs them (included from CMakeLists.txt).
set(VV_RES ${CMAKE_CURRENT_SOURCE_DIR}/resources)
file(GLOB VV_CTRLS RELATIVE ${VV_RES}/qml CONFIGURE_DEPENDS
  ${VV_RES}/qml/ctrls/*.qml ${VV_RES}/qml/ctrls/+Material/*.qml ${VV_RES}/qml/ctrls/impl/*
  ${VV_RES}/qml/Main.qml ${VV_RES}/qml/views/*.qml ${VV_RES}/qml/views/*.js ${VV_RES}/qml/views/settings/*.qml)
file(GLOB VV_DATA RELATIVE ${VV_RES}/qml CONFIGURE_DEPENDS ${VV_RES}/qml/VantixViewerData/*)
file(GLOB VV_DENSE RELATIVE ${VV_RES}/qml CONFIGURE_DEPENDS ${VV_RES}/qml/Dense/*)
file(GLOB VV_ICONS RELATIVE ${VV_RES} CONFIGURE_DEPENDS ${VV_RES}/icons/default/index.theme
  ${VV_RES}/icons/default/scalable/*.svg)

qt_add_library(vv_qml STATIC qml/include/vv_qml/viewer_qml.h qml/src/viewer_qml.cpp)
target_include_directories(vv_qml PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/qml/include)
target_link_libraries(vv_qml PUBLIC Qt6::Gui Qt6::Qml Qt6::Quick Qt6::QuickControls2
  vtx_utils vtx_utilsplugin qml_sfpm qml_sfpmplugin)

# The main module's files live below qt/qml/VantixViewer/resources/qml/, its qmldir above them.
list(TRANSFORM VV_CTRLS PREPEND ${VV_RES}/qml/ OUTPUT_VARIABLE VV_CTRLS_ABS)
qt_add_resources(vv_qml vv_module PREFIX /qt/qml/VantixViewer BASE ${VV_RES}/qml
  FILES ${VV_RES}/qml/qmldir)
qt_add_resources(vv_qml vv_ctrls PREFIX /qt/qml/VantixViewer/resources/qml BASE ${VV_RES}/qml
  FILES ${VV_CTRLS_ABS})
list(TRANSFORM VV_DATA PREPEND ${VV_RES}/qml/ OUTPUT_VARIABLE VV_DATA_ABS)
list(TRANSFORM VV_DENSE PREPEND ${VV_RES}/qml/ OUTPUT_VARIABLE VV_DENSE_ABS)
qt_add_resources(vv_qml vv_data PREFIX /qt/qml BASE ${VV_RES}/qml FILES ${VV_DATA_ABS} ${VV_DENSE_ABS})
list(TRANSFORM VV_ICONS PREPEND ${VV_RES}/ OUTPUT_VARIABLE VV_ICONS_ABS)
qt_add_resources(vv_qml vv_assets PREFIX / BASE ${VV_RES}
  FILES ${VV_RES}/i18n/zh_CN.json ${VV_RES}/i18n/en_US.json ${VV_RES}/qtquickcontrols2.conf
        ${VV_RES}/pics/logo.svg ${VV_ICONS_ABS})
