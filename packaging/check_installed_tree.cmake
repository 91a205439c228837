# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a scratch prefix and checks that the installed desktop
# entry, the AppStream metadata and the files they name fit together: the menu
# entry must start an installed program and find its icon, and the metadata must
# point at the installed desktop entry.
#   cmake -D BUILD_DIR=<build> -D PREFIX=<scratch dir> [-D APPSTREAMCLI=<path>] -P check_installed_tree.cmake
foreach(var BUILD_DIR PREFIX)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install into ${PREFIX} failed (${rc})")
endif()

set(desktop "${PREFIX}/share/applications/virello.desktop")
if(NOT EXISTS "${desktop}")
  message(FATAL_ERROR "not installed: ${desktop}")
endif()
file(STRINGS "${desktop}" lines)
set(exec "")
set(icon "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Exec=([^ ]+)")
    set(exec "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^Icon=(.+)$")
    set(icon "${CMAKE_MATCH_1}")
  endif()
endforeach()

if(NOT exec OR NOT EXISTS "${PREFIX}/bin/${exec}")
  message(FATAL_ERROR "Exec=${exec} names no installed program in ${PREFIX}/bin")
endif()
# Menus look the icon up by name in the hicolor theme; software centres want
# one of at least 64 pixels.
foreach(size 32x32 128x128)
  if(NOT icon OR NOT EXISTS "${PREFIX}/share/icons/hicolor/${size}/apps/${icon}.png")
    message(FATAL_ERROR "Icon=${icon} has no ${size} picture in the hicolor theme")
  endif()
endforeach()

if(APPSTREAMCLI)
  execute_process(COMMAND "${APPSTREAMCLI}" validate-tree --no-net --pedantic --no-color "${PREFIX}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "appstreamcli validate-tree found problems (${rc})")
  endif()
else()
  message(STATUS "appstreamcli not found: AppStream metadata not validated")
endif()
