# libFuzzer targets: every tests/**/<name>_fuzz.cc becomes the program <folders>_<name>_fuzz,
# linked against the library built with coverage instrumentation. tests/run_fuzz.sh runs each for
# a fixed number of runs over its seed inputs (tests/<folders>/corpus/<name>/).
set(ZYN_FUZZ_INSTALL_DIR ${CMAKE_BINARY_DIR}/fuzzinstall)
file(MAKE_DIRECTORY ${ZYN_FUZZ_INSTALL_DIR}/common/english ${ZYN_FUZZ_INSTALL_DIR}/linux64/dll)
file(TOUCH ${ZYN_FUZZ_INSTALL_DIR}/common/english/zyn20.rsd)

add_library(zyn_fuzz_support STATIC ${CMAKE_SOURCE_DIR}/tests/support/fuzz_session.cc)
target_link_libraries(zyn_fuzz_support PUBLIC zyn)
target_include_directories(zyn_fuzz_support PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(zyn_fuzz_support PUBLIC ZYN_FUZZ_INSTALL_DIR="${ZYN_FUZZ_INSTALL_DIR}")

file(GLOB_RECURSE fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*_fuzz.cc)
foreach(src ${fuzz_sources})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${src})
  string(REGEX REPLACE "\\.cc$" "" name ${rel})
  string(REPLACE "/" "_" name ${name})
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE zyn_fuzz_support)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endforeach()
