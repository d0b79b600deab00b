cmake_minimum_required(VERSION 3.25)
# The page's packages before the page is built, with a stand-in for npm that records its
# arguments and installs (or fails) the way npm does. Run with cmake -P.
# In: SCRIPT (src/desktop/page_packages.cmake), WORK (a scratch folder).
set(npm "${WORK}/npm")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${npm}" [=[#!/bin/sh
echo "$@" >> npm-calls
mkdir -p node_modules/react
if [ -f npm-fails ]; then echo "npm ERR! network unreachable" >&2; exit 1; fi
echo '{}' > node_modules/.package-lock.json
]=])
file(CHMOD "${npm}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# Each case: name | what the page folder holds | npm's calls expected | whether the step passes
set(cases
  "fresh clone installs the packages|nothing|ci --no-audit --no-fund|pass"
  "finished install is left alone|installed|none|pass"
  "half-made install is made again|partial|ci --no-audit --no-fund|pass"
  "failed install stops with the command to run|failing|ci --no-audit --no-fund|fail")
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 holds)
  list(GET fields 2 want_calls)
  list(GET fields 3 want)
  set(ui "${WORK}/ui")
  file(REMOVE_RECURSE "${ui}")
  file(MAKE_DIRECTORY "${ui}")
  if(holds STREQUAL "installed")
    file(WRITE "${ui}/node_modules/.package-lock.json" "{}")
  elseif(holds STREQUAL "partial")
    file(MAKE_DIRECTORY "${ui}/node_modules/react")
  elseif(holds STREQUAL "failing")
    file(WRITE "${ui}/npm-fails" "")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -DNPM=${npm} -DUI_DIR=${ui} -P "${SCRIPT}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(calls "none")
  if(EXISTS "${ui}/npm-calls")
    file(READ "${ui}/npm-calls" calls)
    string(STRIP "${calls}" calls)
  endif()
  set(problems "")
  if(NOT calls STREQUAL want_calls)
    string(APPEND problems " npm was called with [${calls}], expected [${want_calls}];")
  endif()
  if(want STREQUAL "pass" AND NOT result EQUAL 0)
    string(APPEND problems " the step failed: ${err};")
  endif()
  if(want STREQUAL "fail")
    if(result EQUAL 0)
      string(APPEND problems " the step passed;")
    endif()
    string(REGEX REPLACE "[ \n]+" " " text "${err}")  # CMake wraps its messages
    string(FIND "${text}" "cd ${ui} && npm ci" named)
    if(named EQUAL -1)
      string(APPEND problems " the message does not name the command to run: ${err};")
    endif()
  endif()
  if(problems)
    message(SEND_ERROR "${name}:${problems}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
