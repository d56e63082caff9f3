# libFuzzer targets: every tests/**/<name>_fuzz.cc becomes the program <folders>_<name>_fuzz,
# linked against the library built with coverage instrumentation. tests/run_fuzz.sh runs each for
# a fixed number of runs over its seed inputs (tests/<folders>/corpus/<name>/).
# The fuzz sessions' installation is laid out as an installed prefix's data (the component
# "data").
set(ZYN_FUZZ_INSTALL_DIR ${CMAKE_BINARY_DIR}/fuzzinstall)
file(MAKE_DIRECTORY ${ZYN_FUZZ_INSTALL_DIR}/common/english ${ZYN_FUZZ_INSTALL_DIR}/linux64/dll)
add_custom_target(zyn_fuzz_install_data
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --component data
          --prefix ${ZYN_FUZZ_INSTALL_DIR}
  COMMENT "Installing the installation's data into the fuzz installation"
  VERBATIM)
add_dependencies(zyn_fuzz_install_data zyn_data)

add_library(zyn_fuzz_support STATIC ${CMAKE_SOURCE_DIR}/tests/support/fuzz_session.cc)
target_link_libraries(zyn_fuzz_support PUBLIC zyn)
target_include_directories(zyn_fuzz_support PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(zyn_fuzz_support PUBLIC ZYN_FUZZ_INSTALL_DIR="${ZYN_FUZZ_INSTALL_DIR}")
add_dependencies(zyn_fuzz_support zyn_fuzz_install_data)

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
