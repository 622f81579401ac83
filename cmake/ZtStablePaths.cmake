# ccache keys a compile on its command line. A -D whose value is a path inside this clone (a test's
# fixture folder, a producer's $<TARGET_FILE>) differs from one clone to the next, so every fresh
# clone recompiled those files whatever the cache held. zt_stable_path_definitions() moves such
# values out of the command line: `NAME="<path>"` becomes `NAME=zt_path_NAME`, an
# `extern const char[]` declared in a header included before each source (the same text in every
# clone) and defined in a small generated source of the target, the only file that still differs.
# The macros stay usable wherever a `const char*` is; they are no longer string literals to paste.

# Path definitions Qt's test library gives every program that links it, only read by
# QFINDTESTDATA, which nothing here uses. Called before the components find Qt, so the imported
# target they see is this one.
function(zt_qt_test_without_paths)
  find_package(Qt6 6.4 QUIET COMPONENTS Test)
  if(TARGET Qt6::Test)
    get_target_property(defs Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
    list(FILTER defs EXCLUDE REGEX "^QT_TESTCASE_(BUILD|SOURCE)DIR=")
    set_target_properties(Qt6::Test PROPERTIES INTERFACE_COMPILE_DEFINITIONS "${defs}")
  endif()
endfunction()

function(zt_collect_targets out dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zt_collect_targets(sub_targets ${sub})
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(zt_stable_path_definitions)
  zt_collect_targets(targets ${CMAKE_SOURCE_DIR})
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" src_re "${CMAKE_SOURCE_DIR}")
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" bin_re "${CMAKE_BINARY_DIR}")
  set(out_dir ${CMAKE_BINARY_DIR}/zt_paths)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(defs ${target} COMPILE_DEFINITIONS)
    if(NOT defs)
      continue()
    endif()
    set(kept)
    set(decls)
    set(values)
    foreach(def IN LISTS defs)
      if(def MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=\"(.*)\"$")
        set(name ${CMAKE_MATCH_1})
        set(value "${CMAKE_MATCH_2}")
        if(value MATCHES "^(${src_re}|${bin_re})(/|$)" OR value MATCHES "^\\$<TARGET_(FILE|LINKER_FILE|FILE_DIR)")
          list(APPEND kept "${name}=zt_path_${name}")
          string(APPEND decls "extern const char zt_path_${name}[];\n")
          string(APPEND values "const char zt_path_${name}[] = \"${value}\";\n")
          continue()
        endif()
      endif()
      list(APPEND kept "${def}")
    endforeach()
    if(NOT values)
      continue()
    endif()
    set(header ${out_dir}/${target}.h)
    set(source ${out_dir}/${target}.c)
    file(GENERATE OUTPUT ${header} CONTENT
         "/* Generated: the paths this program's sources name (values in ${target}.c). */\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n${decls}#ifdef __cplusplus\n}\n#endif\n")
    file(GENERATE OUTPUT ${source} CONTENT "/* Generated at configure time. */\n${values}" TARGET ${target})
    set_source_files_properties(${source} PROPERTIES GENERATED TRUE)
    set_target_properties(${target} PROPERTIES COMPILE_DEFINITIONS "${kept}")
    target_sources(${target} PRIVATE ${source})
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:SHELL:-include ${header}>")
  endforeach()
endfunction()
