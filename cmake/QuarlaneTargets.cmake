# quarlane_library(NAME SOURCES ... DEPS ...): one static library per source folder,
# warnings as errors, public include root at src/.
function(quarlane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(quarlane_${name} STATIC ${ARG_SOURCES})
  target_include_directories(quarlane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quarlane_${name} PUBLIC ${ARG_DEPS})
  quarlane_warnings(quarlane_${name})
endfunction()

# GCC 12 at -O3 reports false -Wrestrict overlaps inside libstdc++'s string code, and,
# depending on what it inlines, a false -Wmismatched-new-delete on Asio's coroutine frames
# (which bring their own operator new and delete); those two stay warnings.
function(quarlane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers $<$<CXX_COMPILER_ID:GNU>:-Wno-error=restrict -Wno-error=mismatched-new-delete>)
endfunction()
