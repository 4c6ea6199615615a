# pelvanor_library(<name> LIBS <libs...>)
# One static library per folder, made of every source file in that folder.
function(pelvanor_library name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
        ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.ui
        ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    add_library(${name} STATIC ${_sources})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# pelvanor_tests(LIBS <libs...>)
# Every tests/<folder>/test*.cpp becomes one Qt Test executable registered with CTest,
# run headless with its own temporary home so no test touches the user's files.
function(pelvanor_tests)
    cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test*.cpp)
    foreach(_src ${_tests})
        get_filename_component(_name ${_src} NAME_WE)
        add_executable(${_name} ${_src})
        set_target_properties(${_name} PROPERTIES UNITY_BUILD OFF)
        target_link_libraries(${_name} PRIVATE ${ARG_LIBS} testsupport Qt5::Test)
        add_test(NAME ${_name} COMMAND ${_name})
        set_tests_properties(${_name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/test-runtime;PELVANOR_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}")
    endforeach()
endfunction()
