# What the win lane (mingw-w64 cross build) uses in place of the host's packages.
#
# spdlog, fmt and nlohmann-json come header-only from Debian's include folders. The compiler sees
# them through a build-tree folder of links (never /usr/include itself, whose glibc headers would
# shadow mingw's), under the target names the native build gets from their CMake packages.
set(ZT_WIN_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${ZT_WIN_HEADERS})
foreach(dir spdlog fmt nlohmann)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/install-deps.sh")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${ZT_WIN_HEADERS}/${dir} SYMBOLIC)
endforeach()

add_library(zt_win_fmt INTERFACE)
target_include_directories(zt_win_fmt SYSTEM INTERFACE ${ZT_WIN_HEADERS})
target_compile_definitions(zt_win_fmt INTERFACE FMT_HEADER_ONLY=1)
add_library(fmt::fmt ALIAS zt_win_fmt)

add_library(zt_win_spdlog INTERFACE)
target_include_directories(zt_win_spdlog SYSTEM INTERFACE ${ZT_WIN_HEADERS})
target_link_libraries(zt_win_spdlog INTERFACE zt_win_fmt)
add_library(spdlog::spdlog ALIAS zt_win_spdlog)

add_library(zt_win_json INTERFACE)
target_include_directories(zt_win_json SYSTEM INTERFACE ${ZT_WIN_HEADERS})
add_library(nlohmann_json::nlohmann_json ALIAS zt_win_json)

# GoogleTest built from Debian's sources with the cross compiler (it names its GTest:: targets).
if(ZT_BUILD_TESTS)
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(FATAL_ERROR "/usr/src/googletest is missing: run scripts/install-deps.sh")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # Third-party code: built without the project's warning flags (-Werror under CI).
  set_property(TARGET gtest gtest_main gmock gmock_main PROPERTY COMPILE_OPTIONS "")
endif()

# CMake puts a DLL where programs go; the lane keeps DLLs and producers in lib/, where
# scripts/winrun points wine's search path, and names DLLs without the "lib" of Unix libraries
# (zt_mp4.dll). Call once every component is added.
function(zt_win_dll_outputs dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      set_target_properties(${t} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
    endif()
    if(type STREQUAL "SHARED_LIBRARY")
      set_target_properties(${t} PROPERTIES PREFIX "")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    zt_win_dll_outputs(${d})
  endforeach()
endfunction()

# zt_win_path(<out> <host path>): the path as a program under wine names it (Z:\...), for
# files that native steps make or check around a Windows test (fixtures, ffprobe checks).
function(zt_win_path out path)
  string(REPLACE "/" "\\" p "${path}")
  set(${out} "Z:${p}" PARENT_SCOPE)
endfunction()
