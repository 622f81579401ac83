# zt_add_gtest(<target> LABEL <label> SOURCES ... [LIBS ...] [ENV ...] [TIMEOUT s] [PROPERTIES ...])
# One GoogleTest program, its cases discovered into CTest under the component's label.
# PROPERTIES are more test properties for every case (FIXTURES_REQUIRED <name>, ...).
function(zt_add_gtest target)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV;PROPERTIES" ${ARGN})
  if(NOT ZT_BUILD_TESTS)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # A sanitizer build runs several times slower, and a loaded machine slower again: the limit only
  # stops a test that hangs.
  if(ZT_SANITIZE)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(props LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    # The discovered tests' properties are passed on as a flat list, so a second variable would
    # be read as a property name and lost without a word: refuse it here.
    list(LENGTH T_ENV env_count)
    if(env_count GREATER 1)
      message(FATAL_ERROR "zt_add_gtest(${target}): ENV takes one variable; "
                          "give more with PROPERTIES ENVIRONMENT_MODIFICATION")
    endif()
    list(APPEND props ENVIRONMENT "${T_ENV}")
  endif()
  list(APPEND props ${T_PROPERTIES})
  # Cross-built tests are listed when CTest runs (under wine), not at build time.
  set(discovery DISCOVERY_TIMEOUT 60)
  if(CMAKE_CROSSCOMPILING)
    set(discovery DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST)
  endif()
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    ${discovery}
    PROPERTIES ${props})
endfunction()

# zt_add_schema_test(<name> LABEL <label> FILES <xml>...)
# Checks GenApi descriptions against the schema at ZT_GENAPI_SCHEMA with xmllint. Where the schema
# or xmllint is missing the test is reported as skipped with the reason, so a clone without the
# schema beside it still passes.
function(zt_add_schema_test name)
  cmake_parse_arguments(S "" "LABEL" "FILES" ${ARGN})
  if(NOT ZT_BUILD_TESTS)
    return()
  endif()
  add_test(NAME ${name}
           COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/schema_check.sh "${ZT_GENAPI_SCHEMA}" ${S_FILES})
  set_tests_properties(${name} PROPERTIES LABELS ${S_LABEL} TIMEOUT 60 SKIP_RETURN_CODE 77)
endfunction()

# zt_add_format_test(<name> LABEL <label> DIRS <folder>...)
# Checks the C/C++ sources below the folders against the repository's .clang-format (clang-format
# 14, as the Contributing section says); nothing where clang-format is missing or in a cross build.
function(zt_add_format_test name)
  cmake_parse_arguments(F "" "LABEL" "DIRS" ${ARGN})
  if(NOT ZT_BUILD_TESTS OR CMAKE_CROSSCOMPILING)
    return()
  endif()
  find_program(CLANG_FORMAT NAMES clang-format-14 clang-format)
  if(NOT CLANG_FORMAT)
    return()
  endif()
  set(globs)
  foreach(dir IN LISTS F_DIRS)
    list(APPEND globs ${dir}/*.cpp ${dir}/*.c ${dir}/*.h ${dir}/*.hpp)
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${globs})
  add_test(NAME ${name} COMMAND ${CLANG_FORMAT} --dry-run --Werror --style=file ${sources})
  set_tests_properties(${name} PROPERTIES LABELS ${F_LABEL})
endfunction()

# zt_own_home(<test>...)
# Gives each test a home folder of its own (HOME and XDG_CONFIG_HOME below the test's build
# folder), so tests that keep settings or recent files can run side by side. Tests that do not
# exist in this configuration are passed over.
function(zt_own_home)
  foreach(t IN LISTS ARGN)
    if(NOT TEST ${t})
      continue()
    endif()
    set(home ${CMAKE_CURRENT_BINARY_DIR}/homes/${t})
    file(MAKE_DIRECTORY ${home})
    set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT "HOME=${home}" "XDG_CONFIG_HOME=${home}/.config")
  endforeach()
endfunction()

# zt_test_code_optimisation(): the targets of the tests/ folders (test programs, their fakes and
# helpers) are compiled at -Og in the optimised build types, at about half the compile time of
# -O2; the libraries and programs under test keep the build type's optimisation. Call once every
# component is added.
function(zt_test_code_optimisation)
  zt_collect_targets(targets ${CMAKE_SOURCE_DIR})
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH dir ${CMAKE_SOURCE_DIR} ${dir})
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY|STATIC_LIBRARY|OBJECT_LIBRARY)$"
       AND dir MATCHES "(^|/)tests(/|$)")
      target_compile_options(${target} PRIVATE "$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<CONFIG:RelWithDebInfo,Release>>:-Og>")
    endif()
  endforeach()
endfunction()
