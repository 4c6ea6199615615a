# pelvanor_library(<name> LIBS <libs...>)
# One static library per folder, made of every source file in that folder. Its headers are reached from
# other folders by their folder name ("bookstore/germ.h"), so only the source root is an include path;
# a short include finds a header of the including file's own folder.
function(pelvanor_library name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
        ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ui
        ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    add_library(${name} STATIC ${_sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# _pelvanor_test_environment(<out-var> <test name> <variables...>)
# What every registered test runs with: the variables given, a runtime folder, and a home of the test's own for
# what Qt and the desktop keep there (the file dialog's history, the trash, caches), so that no test reads or
# writes the user's folders and no two tests share them.
function(_pelvanor_test_environment out name)
    set(_home ${CMAKE_BINARY_DIR}/test-runtime/home/${name})
    foreach(_folder config data cache)
        file(MAKE_DIRECTORY ${_home}/${_folder})
    endforeach()
    set(${out} ${ARGN} XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/test-runtime XDG_CONFIG_HOME=${_home}/config
        XDG_DATA_HOME=${_home}/data XDG_CACHE_HOME=${_home}/cache PELVANOR_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}
        ${PELVANOR_TEST_ENVIRONMENT} PARENT_SCOPE)
endfunction()

# pelvanor_tests(LIBS <libs...>)
# Every tests/<folder>/test*.cpp becomes one Qt Test executable registered with CTest, run headless with a home
# of its own so no test touches the user's files.
function(pelvanor_tests)
    cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${PELVANOR_SANITIZER_SLOWDOWN}")
    file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test*.cpp)
    foreach(_src ${_tests})
        get_filename_component(_name ${_src} NAME_WE)
        add_executable(${_name} ${_src})
        set_target_properties(${_name} PROPERTIES UNITY_BUILD OFF)
        target_link_libraries(${_name} PRIVATE ${ARG_LIBS} testsupport Qt5::Test)
        add_test(NAME ${_name} COMMAND ${_name})
        _pelvanor_test_environment(_environment ${_name} QT_QPA_PLATFORM=offscreen)
        set_tests_properties(${_name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${_environment}")
    endforeach()
endfunction()

# pelvanor_xvfb_test(<name> <test target> <test case>...)
# Cases of a test executable run again on a virtual X server, for what the offscreen platform cannot do (a
# real drag loop); registered only where xvfb-run is found.
function(pelvanor_xvfb_test name target)
    find_program(PELVANOR_XVFB_RUN xvfb-run)
    if(NOT PELVANOR_XVFB_RUN)
        return()
    endif()
    # Each test looks for a free display from a number of its own: xvfb-run -a alone lets two tests that start
    # at once take the same display, where one's drag goes to the other's window.
    get_property(_display GLOBAL PROPERTY PELVANOR_XVFB_DISPLAY)
    if(NOT _display)
        set(_display 100)
    endif()
    math(EXPR _next "${_display} + 10")
    set_property(GLOBAL PROPERTY PELVANOR_XVFB_DISPLAY ${_next})
    add_test(NAME ${name}
        COMMAND ${PELVANOR_XVFB_RUN} -a -n ${_display} -s "-screen 0 1280x800x24" $<TARGET_FILE:${target}> ${ARGN})
    math(EXPR _timeout "300 * ${PELVANOR_SANITIZER_SLOWDOWN}")
    _pelvanor_test_environment(_environment ${name} QT_QPA_PLATFORM=xcb)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${_timeout} ENVIRONMENT "${_environment}")
endfunction()

# pelvanor_locale_test(<name> <test target> <locale> <test case>...)
# Cases of a test executable run again under a system locale of their own (LC_ALL), for what Qt takes from the
# system's locale and not from the program's settings (the file dialog's dates and sizes): no run depends on the
# locale of the machine it runs on.
function(pelvanor_locale_test name target locale)
    add_test(NAME ${name} COMMAND ${target} ${ARGN})
    math(EXPR _timeout "300 * ${PELVANOR_SANITIZER_SLOWDOWN}")
    _pelvanor_test_environment(_environment ${name} QT_QPA_PLATFORM=offscreen LC_ALL=${locale})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${_timeout} ENVIRONMENT "${_environment}")
endfunction()

# pelvanor_link_closure(<target> <out-var>)
# Every library a target links, directly or through the libraries it links, as far as CMake knows them.
function(pelvanor_link_closure target out)
    set(_seen "")
    set(_queue ${target})
    while(_queue)
        list(POP_FRONT _queue _item)
        if(NOT TARGET ${_item} OR _item IN_LIST _seen)
            continue()
        endif()
        list(APPEND _seen ${_item})
        get_target_property(_aliased ${_item} ALIASED_TARGET)
        if(_aliased)
            list(APPEND _queue ${_aliased})
        endif()
        set(_links "")
        foreach(_property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
            get_target_property(_value ${_item} ${_property})
            if(_value)
                list(APPEND _links ${_value})
            endif()
        endforeach()
        foreach(_link IN LISTS _links)
            # Keep the target names inside the usual generator expressions ($<LINK_ONLY:...>, WHOLE_ARCHIVE).
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _link "${_link}")
            string(REGEX REPLACE "^\\$<LINK_LIBRARY:[A-Z_]+,(.*)>$" "\\1" _link "${_link}")
            string(REGEX REPLACE "^\\$<TARGET_NAME_IF_EXISTS:(.*)>$" "\\1" _link "${_link}")
            if(TARGET ${_link})
                list(APPEND _queue ${_link})
            endif()
        endforeach()
    endwhile()
    list(REMOVE_ITEM _seen ${target})
    set(${out} ${_seen} PARENT_SCOPE)
endfunction()

# pelvanor_check_headless(TARGETS <targets...> [ONLY <allowed...>])
# Stops the configuration when one of the targets links widgets, directly or through another library; with
# ONLY, when it links anything but the libraries named (and the Qt modules they bring themselves).
function(pelvanor_check_headless)
    cmake_parse_arguments(ARG "" "" "TARGETS;ONLY" ${ARGN})
    set(_allowed "")
    foreach(_only IN LISTS ARG_ONLY)
        pelvanor_link_closure(${_only} _brought)
        list(APPEND _allowed ${_only} ${_brought})
    endforeach()
    foreach(_target IN LISTS ARG_TARGETS)
        if(NOT TARGET ${_target})
            continue()
        endif()
        pelvanor_link_closure(${_target} _closure)
        if(Qt5::Widgets IN_LIST _closure)
            message(FATAL_ERROR "${_target} must run without a display but links Qt5::Widgets (through: ${_closure})")
        endif()
        if(ARG_ONLY)
            foreach(_link IN LISTS _closure)
                if(NOT _link IN_LIST _allowed)
                    message(FATAL_ERROR "${_target} may link only ${ARG_ONLY}, but links ${_link} (through: ${_closure})")
                endif()
            endforeach()
        endif()
        list(JOIN _closure " " _shown)
        message(STATUS "Headless: ${_target} links ${_shown}")
    endforeach()
endfunction()
