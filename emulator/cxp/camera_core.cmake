# The CoaXPress camera model and link hardware, independent of the card emulator's plumbing so
# the link library's tests can drive it over a fake register bus as well.
if(TARGET emu_cxp_camera)
  return()
endif()

set(ZT_CXP_DIR ${CMAKE_SOURCE_DIR}/emulator/cxp)
set(ZT_CXP_GEN ${CMAKE_BINARY_DIR}/emulator/cxp)
file(MAKE_DIRECTORY ${ZT_CXP_GEN})

add_executable(cxp_xml_embed ${ZT_CXP_DIR}/cxp_xml_embed.cpp)
target_link_libraries(cxp_xml_embed PRIVATE ZLIB::ZLIB)
set_target_properties(cxp_xml_embed PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZT_CXP_GEN})

add_custom_command(
  OUTPUT ${ZT_CXP_GEN}/zt_cxp_camera_xml.cpp ${ZT_CXP_GEN}/zt_cxp_camera.zip
  COMMAND cxp_xml_embed ${ZT_CXP_DIR}/zt_cxp_camera.xml zt_cxp_camera.xml
          ${ZT_CXP_GEN}/zt_cxp_camera_xml.cpp ${ZT_CXP_GEN}/zt_cxp_camera.zip
  DEPENDS cxp_xml_embed ${ZT_CXP_DIR}/zt_cxp_camera.xml
  COMMENT "Zipping the emulated CoaXPress camera's GenApi description")

add_library(emu_cxp_camera STATIC
  ${ZT_CXP_DIR}/cxp_camera.cpp
  ${ZT_CXP_DIR}/cxp_link_block.cpp
  ${ZT_CXP_DIR}/cxp_link_health.cpp
  ${ZT_CXP_GEN}/zt_cxp_camera_xml.cpp)
target_include_directories(emu_cxp_camera PUBLIC ${ZT_CXP_DIR})
target_link_libraries(emu_cxp_camera PUBLIC Threads::Threads)
