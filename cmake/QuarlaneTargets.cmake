# quarlane_library(NAME SOURCES ... DEPS ...): one static library per source folder,
# warnings as errors, public include root at src/.
# A folder of headers alone (no SOURCES) is an interface library.
function(quarlane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    add_library(quarlane_${name} INTERFACE)
    target_include_directories(quarlane_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(quarlane_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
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
  # Sanitized code gives GCC false reports of values maybe used uninitialized or clobbered
  # by longjmp (its manual advises against -Werror with sanitizers); in a sanitized build
  # those stay warnings.
  if(QUARLANE_SANITIZE)
    target_compile_options(${target} PRIVATE
      $<$<CXX_COMPILER_ID:GNU>:-Wno-error=maybe-uninitialized -Wno-error=clobbered>)
  endif()
endfunction()

# The sanitizer flags, shared by the whole-build option and the few targets that are always
# built sanitized: AddressSanitizer with UndefinedBehaviorSanitizer (any finding ends the
# run), and ThreadSanitizer.
set(QUARLANE_ASAN_UBSAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
set(QUARLANE_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)

# quarlane_sanitize(KIND): builds every target with a sanitizer (KIND "thread" or "address";
# empty for none). Asio orders its reference counts (of executors, handlers) with standalone
# std::atomic_thread_fence, which ThreadSanitizer does not model, so it reports false races
# on them; Asio's two settings make it use orderings ThreadSanitizer can follow.
macro(quarlane_sanitize kind)
  if("${kind}" STREQUAL "thread")
    add_compile_options(${QUARLANE_TSAN_FLAGS})
    add_link_options(${QUARLANE_TSAN_FLAGS})
    add_compile_definitions(BOOST_ASIO_DISABLE_STD_ATOMIC BOOST_ASIO_DISABLE_FENCED_BLOCK)
  elseif("${kind}" STREQUAL "address")
    add_compile_options(${QUARLANE_ASAN_UBSAN_FLAGS})
    add_link_options(${QUARLANE_ASAN_UBSAN_FLAGS})
  elseif(NOT "${kind}" STREQUAL "")
    message(FATAL_ERROR "QUARLANE_SANITIZE takes thread or address, not ${kind}")
  endif()
endmacro()
