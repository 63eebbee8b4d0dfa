# Configures the project in a scratch directory as a user without GoogleTest would, and checks
# that a plain configuration needs no test framework (the tests are left out, the programs and
# their installation stay), while -DZAD_TESTS=ON without GoogleTest stops with a clear message.
#
#   cmake -DSOURCE_DIR=<source directory> -DWORK_DIR=<scratch directory> -P configure_test.cmake

function(fail what)
  message(FATAL_ERROR "configure test: ${what}")
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(no_gtest -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)

execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/plain" ${no_gtest}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  fail("a plain configuration without GoogleTest failed:\n${err}")
endif()
if(NOT out MATCHES "GoogleTest not found: the tests are not built")
  fail("a configuration without GoogleTest does not say that the tests are left out:\n${out}")
endif()
if(EXISTS "${WORK_DIR}/plain/tests")
  fail("the tests were configured although GoogleTest is missing")
endif()
file(READ "${WORK_DIR}/plain/cmake_install.cmake" install_rules)
file(GLOB_RECURSE help_rules "${WORK_DIR}/plain/help/cmake_install.cmake")
if(NOT install_rules MATCHES "/zad\"" OR NOT help_rules)
  fail("the configuration without tests installs no zad or no zad.hlp")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/asked" ${no_gtest} -DZAD_TESTS=ON
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0 OR NOT err MATCHES "ZAD_TESTS=ON needs GoogleTest")
  fail("-DZAD_TESTS=ON without GoogleTest did not stop with its message (exit ${result}):\n${err}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
