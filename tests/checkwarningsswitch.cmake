# Turning warnings into errors and back compiles nothing again, so that the program's build and the tests' reuse
# each other: only a file whose compile warned is compiled again once warnings are errors, and then fails; mended,
# it compiles; a file that compiled without a warning is never compiled twice.
#   cmake -DSOURCE=<source tree> -DWORK=<scratch folder> -DGENERATOR=<generator> -DCXX=<compiler> -P this file
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/src")
file(WRITE "${WORK}/src/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)\nproject(Switch CXX)\n"
    "add_compile_options(-Wall -Wextra)\ninclude(\"${SOURCE}/cmake/WarningsAsErrors.cmake\")\n"
    "add_library(quiet OBJECT clean.cpp)\nadd_library(noisy OBJECT warned.cpp)\n")
file(WRITE "${WORK}/src/clean.cpp" "int clean() { return 0; }\n")
file(WRITE "${WORK}/src/warned.cpp" "int warned(int unused) { return 0; }\n")

# Configures with warnings as errors or not, then builds; `compiled` gets the files compiled, `status` the result.
function(step warningsAsErrors compiled status)
    execute_process(COMMAND "${CMAKE_COMMAND}" -S src -B build -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX}"
        "-DCMAKE_COMPILE_WARNING_AS_ERROR=${warningsAsErrors}"
        WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT configured EQUAL 0)
        message(FATAL_ERROR "the configure failed:\n${out}")
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" --build build
        WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE out)
    set(files "")
    foreach(name clean warned)
        if(out MATCHES "Building CXX object [^\n]*${name}\\.cpp\\.o")
            list(APPEND files ${name})
        endif()
    endforeach()
    set(${compiled} "${files}" PARENT_SCOPE)
    set(${status} ${built} PARENT_SCOPE)
    message(STATUS "warnings as errors ${warningsAsErrors}: compiled '${files}', exit ${built}")
endfunction()

# One step and what it must have done: the files compiled (";" between them) and whether the build passed.
function(expect warningsAsErrors expectedFiles expectedToPass what)
    step(${warningsAsErrors} compiled status)
    if(status EQUAL 0)
        set(passed TRUE)
    else()
        set(passed FALSE)
    endif()
    if(NOT compiled STREQUAL expectedFiles OR NOT passed STREQUAL expectedToPass)
        message(SEND_ERROR "${what}: compiled '${compiled}' (expected '${expectedFiles}'), the build "
            "${passed} (expected ${expectedToPass})")
    endif()
endfunction()

expect(OFF "clean;warned" TRUE "the first build, a warning only shown")
expect(ON "warned" FALSE "turning warnings into errors")
file(WRITE "${WORK}/src/warned.cpp" "int warned(int) { return 0; }\n")
expect(ON "warned" TRUE "the warning mended")
expect(OFF "" TRUE "turning warnings back into notes")
expect(ON "" TRUE "turning warnings into errors again")
file(REMOVE_RECURSE "${WORK}")
