# SPDX-License-Identifier: GPL-3.0-or-later
# The manual pages as a reader sees them in a plain C.UTF-8 session: each one,
# formatted by man and by groff alone (which guesses no encoding), says what it
# must, accents included, and groff warns of nothing in it.
#   cmake -D MAN=<man> -D GROFF=<groff> -D PAGES=<page>|<phrase>|<phrase>...;... -P check_man.cmake
foreach(var MAN GROFF PAGES)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(ENV{LC_ALL} C.UTF-8)
set(ENV{MANWIDTH} 80)
set(failed "")
foreach(entry IN LISTS PAGES)
  string(REPLACE "|" ";" phrases "${entry}")
  list(POP_FRONT phrases page)
  foreach(formatter "${MAN};--warnings;-l" "${GROFF};-man;-Tutf8;-ww;-P-cbou")
    execute_process(COMMAND ${formatter} "${page}" RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
    list(GET formatter 0 tool)
    get_filename_component(tool "${tool}" NAME)
    # Words break across lines as they are justified: one blank between them.
    string(REGEX REPLACE "[ \n]+" " " text "${text}")
    # A word hyphenated at a line's end comes back whole.
    string(REPLACE "‐ " "" text "${text}")
    if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
      string(APPEND failed "${page} (${tool}): status ${rc}, ${warnings}\n")
    endif()
    foreach(phrase IN LISTS phrases)
      string(FIND "${text}" "${phrase}" at)
      if(at LESS 0)
        string(APPEND failed "${page} (${tool}): no \"${phrase}\"\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
