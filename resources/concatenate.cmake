# Joins the language fragments of one folder, in file-name order, into one table.
# Each fragment is made to end with CR LF so that the last line of one never runs into the first of the next.
# Usage: cmake -DFRAGMENTS_DIR=<folder> -DOUTPUT=<file> -P concatenate.cmake
file(GLOB _fragments "${FRAGMENTS_DIR}/*.lng")
list(SORT _fragments)
set(_table "")
foreach(_fragment IN LISTS _fragments)
    file(READ "${_fragment}" _text)
    if(NOT _text STREQUAL "" AND NOT _text MATCHES "\n$")
        string(APPEND _text "\r\n")
    endif()
    string(APPEND _table "${_text}")
endforeach()
file(WRITE "${OUTPUT}.part" "${_table}")
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
