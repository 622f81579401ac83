# The emulated CoaXPress cameras: replaces the card emulator's default pattern cameras.
include(${CMAKE_CURRENT_LIST_DIR}/camera_core.cmake)
target_sources(emulator PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cxp_models.cpp)
target_link_libraries(emulator PRIVATE emu_cxp_camera)
