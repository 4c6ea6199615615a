# Warnings fail the build where CMAKE_COMPILE_WARNING_AS_ERROR is on (the test command's), and are only shown where
# it is off (the program's own build). The choice is kept out of the compile commands, so that switching it
# compiles nothing again and either build serves the other: every compile runs through warnings-launcher.sh, which
# notes what a compile warned beside its object and fails a compile that warns while warnings are errors; switching
# them on removes the objects whose compile warned, so that the next build compiles them again and fails.
set(PELVANOR_WARNINGS_AS_ERRORS OFF)
if(CMAKE_COMPILE_WARNING_AS_ERROR)
    set(PELVANOR_WARNINGS_AS_ERRORS ON)
endif()
# CMake's own handling would put -Werror into every command line.
set(CMAKE_COMPILE_WARNING_AS_ERROR OFF)

set(_pelvanorWarningsSetting "${CMAKE_BINARY_DIR}/warnings-as-errors")
file(WRITE "${_pelvanorWarningsSetting}" "${PELVANOR_WARNINGS_AS_ERRORS}\n")
if(PELVANOR_WARNINGS_AS_ERRORS)
    file(GLOB_RECURSE _pelvanorWarned LIST_DIRECTORIES false "${CMAKE_BINARY_DIR}/*.warnings")
    foreach(_note IN LISTS _pelvanorWarned)
        string(REGEX REPLACE "\\.warnings$" "" _object "${_note}")
        file(REMOVE "${_object}")
    endforeach()
endif()
foreach(_lang C CXX)
    # A launcher of the user's own (ccache, say) runs inside this one.
    set(CMAKE_${_lang}_COMPILER_LAUNCHER
        sh "${CMAKE_CURRENT_LIST_DIR}/warnings-launcher.sh" "${_pelvanorWarningsSetting}"
        ${CMAKE_${_lang}_COMPILER_LAUNCHER})
endforeach()
