# Builds the fuzz target with clang and runs it for a bounded time (CTest label "fuzz").
# -DSRC=<genapi/fuzz> -DBIN=<build dir> -DCLANG=<clang++> -DSEEDS=<seed dir> -DSECONDS=<n>
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SRC} -B ${BIN} -G Ninja -DCMAKE_CXX_COMPILER=${CLANG}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "configuring the fuzz target failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BIN} -j2 RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building the fuzz target failed")
endif()
file(MAKE_DIRECTORY ${BIN}/corpus)
execute_process(COMMAND ${BIN}/genapi_fuzz_xml -max_total_time=${SECONDS} -max_len=16384 -rss_limit_mb=2048
                        -timeout=10 -print_final_stats=1 ${BIN}/corpus ${SEEDS}
                RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the fuzzer found a problem (see the crash file above)")
endif()
