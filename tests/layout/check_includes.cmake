# Fails when a file under src/ includes from a program's folder (relay/, bot/, view/, tools/):
# the libraries sit below the programs, and what two programs need lives in a library both
# link. Run by ctest: cmake -DSOURCE_DIR=<tree> -P check_includes.cmake
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
set(program "[\"<](\\.\\./)*(relay|bot|view|tools)/")
file(GLOB_RECURSE files LIST_DIRECTORIES false ${SOURCE_DIR}/src/*)
set(found 0)
foreach(file IN LISTS files)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*${program}")
    foreach(line IN LISTS lines)
        file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
        message("${name}: ${line}")
        math(EXPR found "${found} + 1")
    endforeach()
endforeach()
if(found GREATER 0)
    message(FATAL_ERROR "${found} include(s) under src/ reach into a program's folder; move what "
                        "they need into a library under src/brallo/")
endif()
message("no file under src/ includes from relay/, bot/, view/ or tools/")
