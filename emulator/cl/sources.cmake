# Camera Link parts of the card emulator: link windows (UART, clock generator,
# link status, stream control), the GenCP camera and its GenApi description.
set(EMU_CL_XML ${CMAKE_CURRENT_LIST_DIR}/cl_camera.xml)
file(READ ${EMU_CL_XML} EMU_CL_CAMERA_XML)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${EMU_CL_XML})
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/cl_camera_xml.cpp
  CONTENT "// Generated from emulator/cl/cl_camera.xml.\nextern const char* const emu_cl_camera_xml;\nconst char* const emu_cl_camera_xml = R\"zxml(@EMU_CL_CAMERA_XML@)zxml\";\n"
  @ONLY)
target_sources(emulator PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/cl_card.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cl_geometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cl_models.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gencp_camera.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/cl_camera_xml.cpp)
set(ZT_EMULATOR_CL_XML ${EMU_CL_XML} CACHE INTERNAL "GenApi description of the emulated Camera Link camera")
