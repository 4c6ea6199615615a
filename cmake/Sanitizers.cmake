# Builds every target with the sanitizers named in PELVANOR_SANITIZE and sets PELVANOR_TEST_ENVIRONMENT, what the
# tests and the tools run during the build add to their environment: leak detection on, each report fatal, the
# suppressions of cmake/sanitizers/. The tests see PELVANOR_SANITIZED and PELVANOR_SANITIZER_SLOWDOWN through
# tests/support/sanitizerbounds.h, which widens their shared waits and memory bounds; CTest's limits widen here.
set(PELVANOR_TEST_ENVIRONMENT "")
set(PELVANOR_SANITIZER_SLOWDOWN 1)
if(NOT PELVANOR_SANITIZE)
    return()
endif()

set(_allowed address undefined thread)
foreach(_sanitizer IN LISTS PELVANOR_SANITIZE)
    if(NOT _sanitizer IN_LIST _allowed)
        message(FATAL_ERROR "PELVANOR_SANITIZE: unknown sanitizer '${_sanitizer}' (address, undefined or thread)")
    endif()
endforeach()
if("thread" IN_LIST PELVANOR_SANITIZE AND "address" IN_LIST PELVANOR_SANITIZE)
    message(FATAL_ERROR "PELVANOR_SANITIZE: thread cannot be combined with address")
endif()

list(JOIN PELVANOR_SANITIZE "," _joined)
add_compile_options(-fsanitize=${_joined} -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=${_joined})
set(_dir ${CMAKE_CURRENT_LIST_DIR}/sanitizers)
if("undefined" IN_LIST PELVANOR_SANITIZE)
    add_compile_options(-fno-sanitize-recover=undefined)
    list(APPEND PELVANOR_TEST_ENVIRONMENT "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${_dir}/ubsan.supp")
endif()
if("address" IN_LIST PELVANOR_SANITIZE)
    list(APPEND PELVANOR_TEST_ENVIRONMENT
        "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0:strict_string_checks=0"
        "LSAN_OPTIONS=suppressions=${_dir}/lsan.supp:print_suppressions=0")
    set(PELVANOR_SANITIZER_SLOWDOWN 4)
endif()
if("thread" IN_LIST PELVANOR_SANITIZE)
    list(APPEND PELVANOR_TEST_ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${_dir}/tsan.supp")
    set(PELVANOR_SANITIZER_SLOWDOWN 10)
endif()
add_compile_definitions(PELVANOR_SANITIZED=1 PELVANOR_SANITIZER_SLOWDOWN=${PELVANOR_SANITIZER_SLOWDOWN})
message(STATUS "Sanitizers: ${_joined} (time bounds of the tests widened ${PELVANOR_SANITIZER_SLOWDOWN} times)")
