# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Debian package of a built tree with cpack and runs lintian on it;
# fails on any error or warning that lintian reports.
#   cmake -D BUILD_DIR=<build> -D OUT_DIR=<scratch dir> -D CPACK=<path> -D LINTIAN=<path> -P check_deb.cmake
foreach(var BUILD_DIR OUT_DIR CPACK LINTIAN)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${OUT_DIR}")
execute_process(COMMAND "${CPACK}" -G DEB -B "${OUT_DIR}" --config "${BUILD_DIR}/CPackConfig.cmake"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB debs "${OUT_DIR}/*.deb")
list(LENGTH debs count)
if(NOT rc EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made no package (${rc}):\n${out}")
endif()

execute_process(COMMAND "${LINTIAN}" --fail-on error,warning --info ${debs}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "lintian found problems in ${debs} (${rc}):\n${err}")
endif()
