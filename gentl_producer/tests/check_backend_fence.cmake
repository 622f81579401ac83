# Compiles small files in a back end's include context (the include folders
# of its target, INCLUDES_FILE) and fails unless each framework header, however it is
# named, does not compile there while the seam does.
# cmake -DCOMPILER=<c++> -DINCLUDES_FILE=<list> -DPRODUCER_DIR=<gentl_producer> -DWORK_DIR=<dir> -P check_backend_fence.cmake
cmake_minimum_required(VERSION 3.20)
file(STRINGS ${INCLUDES_FILE} include_dirs)
set(flags -std=c++20 -fsyntax-only)
foreach(dir IN LISTS include_dirs)
  list(APPEND flags -I${dir})
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures "")

# Compiles `name` (its text written first); `expect` is "ok" or the header the
# compiler must say it cannot find.
function(probe name text expect)
  file(WRITE ${WORK_DIR}/${name} "${text}")
  if(NOT name MATCHES "\\.(cpp|cc)$")
    return()
  endif()
  execute_process(COMMAND ${COMPILER} ${flags} -x c++ ${WORK_DIR}/${name}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect STREQUAL "ok")
    if(NOT rc EQUAL 0)
      set(failures "${failures}\n  ${name}: the seam does not compile in the back-end context:\n${out}" PARENT_SCOPE)
    endif()
  elseif(rc EQUAL 0)
    set(failures "${failures}\n  ${name}: a framework header (${expect}) compiles in the back-end context" PARENT_SCOPE)
  elseif(NOT out MATCHES "${expect}")
    set(failures "${failures}\n  ${name}: failed, but not for ${expect}:\n${out}" PARENT_SCOPE)
  endif()
endfunction()

# The seam and a back end's own header compile: the failures below are the fence's.
probe(seam.cpp "#include \"card_backend.h\"\nint main() { return producer_backend().names().tl_type != nullptr; }\n" ok)

file(GLOB framework_headers RELATIVE ${PRODUCER_DIR}/include_private ${PRODUCER_DIR}/include_private/*.h)
if(NOT framework_headers)
  message(FATAL_ERROR "no framework headers found below ${PRODUCER_DIR}/include_private")
endif()
set(n 0)
foreach(header IN LISTS framework_headers)
  math(EXPR n "${n} + 1")
  probe(quoted_${n}.cpp "#include \"${header}\"\n" "${header}")
  probe(angled_${n}.cpp "#include <${header}>\n" "${header}")
endforeach()
# Through a macro, from a .cc file through a .hpp, and by a path that climbs
# out of a back end's folder to where the framework's sources are.
probe(macro.cpp "#define FRAMEWORK_HEADER \"gentl_device.h\"\n#include FRAMEWORK_HEADER\n" "gentl_device.h")
probe(framework.hpp "#pragma once\n#include \"zt_gentl.h\"\n" "")
probe(through_hpp.cc "#include \"${WORK_DIR}/framework.hpp\"\n" "zt_gentl.h")
probe(climbing.cpp "#include \"${PRODUCER_DIR}/src/backend/cxp/../../gentl_device.h\"\n" "gentl_device.h")
probe(climbing_to_state.cpp "#include \"${PRODUCER_DIR}/src/backend/../gentl_state.h\"\n" "gentl_state.h")

if(failures)
  message(FATAL_ERROR "the back-end fence lets through:${failures}")
endif()
message(STATUS "${n} framework headers, by name, angle, macro, .hpp and climbing path: none compiles behind the fence")
