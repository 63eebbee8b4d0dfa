# Installs the build into a temporary prefix and checks what a user gets: zad and zad.hlp side
# by side in bin, the installed zad finding the installed viewer, and a man page that man and
# groff format without a single warning.
#
#   cmake -DBUILD_DIR=<build directory> -DWORK_DIR=<scratch directory> -P install_test.cmake

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(fail what)
  message(FATAL_ERROR "install test: ${what}")
endfunction()

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  fail("cmake --install failed: ${err}")
endif()
foreach(file bin/zad bin/zad.hlp share/man/man1/zad.1)
  if(NOT EXISTS "${prefix}/${file}")
    fail("${file} was not installed")
  endif()
endforeach()

# zad -v: the version banner, no line end after it, exit code 0.
execute_process(COMMAND "${prefix}/bin/zad" -v
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT out MATCHES "^ZAD ver\\.1\\.05'" OR out MATCHES "\n$")
  fail("zad -v gave exit code ${result} and '${out}'")
endif()

# zad alone starts the viewer beside it (page 1, the end of input acts as Q): not the banner.
execute_process(COMMAND "${prefix}/bin/zad" INPUT_FILE /dev/null
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT out STREQUAL "" OR NOT err MATCHES "\rless>")
  fail("zad without arguments did not start the installed zad.hlp (exit ${result}, out '${out}')")
endif()

# The man page, formatted with every warning switched on.
set(page "${prefix}/share/man/man1/zad.1")
find_program(GROFF groff)
find_program(MAN man)
if(NOT GROFF AND NOT MAN)
  fail("neither groff nor man is available to check the man page")
endif()
if(GROFF)
  execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -z "${page}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0 OR NOT err STREQUAL "")
    fail("groff warns about zad.1:\n${err}")
  endif()
endif()
if(MAN)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat
                          "${MAN}" --warnings -l "${page}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0 OR NOT err STREQUAL "" OR NOT out MATCHES "SYNOPSIS")
    fail("man -l zad.1 (exit ${result}) warns:\n${err}")
  endif()
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
