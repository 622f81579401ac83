# The BAR0 front end: the emulated Camera Link card as the Windows driver sees
# it (interrupts, descriptor DMA, SPI flash, 1-Wire, fan, identification).
add_library(emulator_bar0 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/bar0_card.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spi_flash.cpp)
set_target_properties(emulator_bar0 PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Its header is emu/bar0_card.hpp (through `emulator`); it builds on the card model.
target_include_directories(emulator_bar0 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
# Its locks wait in the process under wine as well (plat_sync).
target_link_libraries(emulator_bar0 PUBLIC emulator plat_sync PRIVATE tapwire_headers)
