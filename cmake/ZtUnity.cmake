# Unity builds: the heavy headers (gtest, Qt, spdlog, the standard library) are parsed once per batch
# of sources instead of once per source, which is most of a cold build's time on a small machine.
# -DZT_UNITY=OFF compiles each source alone (quicker while editing one file).
option(ZT_UNITY "Compile each target's sources in batches" ON)
set(CMAKE_UNITY_BUILD ${ZT_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
# A batch includes its sources by absolute path, which __FILE__ then spells: named from the source
# folder instead, so a clone elsewhere (as CI makes) still finds the compiler cache's results.
if(ZT_UNITY)
  add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
endif()

# Sources compiled alone, outside their target's batches: their file-local names (helpers in an
# anonymous namespace, fixtures) are also used by another source of the same target.
set(ZT_UNITY_ALONE
  capture_wrapper/tests/test_e2e.cpp
  emulator/src/card_status.cpp
  emulator/tests/camera_stream_test.cpp
  emulator/tests/cl_link_status_test.cpp
  emulator/tests/cl_lost_frames_test.cpp
  genapi/tests/camera_cases_test.cpp
  genapi/tests/range_test.cpp
  gentl_datastream/tests/recorder_test.cpp
  gentl_datastream/tests/saver_test.cpp
  gentl_model/tests/soak_test.cpp
  jobguard/src/job_note.cpp
  tui/tests/scroller_test.cpp
  windows/cl_producer/features/tests/test_userset.cpp
  windows/cl_producer/src/data_stream.cpp
  windows/cl_producer/src/interface.cpp
  windows/cl_producer/src/serial.cpp
  windows/cl_producer/tests/test_backend.cpp
  windows/flash_console/tests/test_upgrade.cpp
  windows/tests/test_dma_log.cpp
)
# Windows targets whose sources include both <windows.h> and the driver framework's own
# declarations of the same names: each source compiled alone.
set(ZT_UNITY_OFF_WIN32 wdfplat vantix_cl_emu clwin_core_tests clwin_core_process_tests clproducer_tests cl_producer_tests
    clwin_ext_tests cl_link_status_tests clproducer_acq_tests clproducer_acq_cti_tests clserial_tests clgencp_bench
    clacq_bench)

# Libraries a fuzz target compiles some sources of itself (for their coverage) and links for the
# rest: one object per source, so the linker takes only the objects the target lacks.
set(ZT_UNITY_OFF_FUZZ emu_cxp_camera)

# Marks every listed source of every target as compiled alone (called once, after all targets exist).
function(zt_unity_apply)
  if(NOT ZT_UNITY)
    return()
  endif()
  set(alone "")
  foreach(f IN LISTS ZT_UNITY_ALONE)
    list(APPEND alone ${CMAKE_SOURCE_DIR}/${f})
  endforeach()
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      if((WIN32 AND t IN_LIST ZT_UNITY_OFF_WIN32) OR (ZT_FUZZ AND t IN_LIST ZT_UNITY_OFF_FUZZ))
        set_target_properties(${t} PROPERTIES UNITY_BUILD OFF)
        continue()
      endif()
      get_target_property(srcs ${t} SOURCES)
      if(NOT srcs)
        continue()
      endif()
      get_target_property(tdir ${t} SOURCE_DIR)
      foreach(s IN LISTS srcs)
        if(s MATCHES "^\\$<")
          continue()
        endif()
        cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${tdir} NORMALIZE OUTPUT_VARIABLE abs)
        if(abs IN_LIST alone)
          set_source_files_properties(${abs} TARGET_DIRECTORY ${t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endforeach()
  endwhile()
endfunction()

# gcc warns when a class of a file's anonymous namespace is the base of another class in an
# included file; in a batch every source is an included file, so each test fixture would warn.
if(ZT_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()
