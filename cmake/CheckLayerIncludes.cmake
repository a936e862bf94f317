# cmake -DFOLDER=f -DALLOWED="f;g" -DFILES="a.cpp;a.h" -DSTAMP=file -P CheckLayerIncludes.cmake
# Fails when one of FILES includes a header of a project folder not in ALLOWED.

cmake_minimum_required (VERSION 3.22)

foreach (source IN LISTS FILES)
    if (NOT source)
        continue()
    endif()

    file (STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[a-z_]+/")

    foreach (line IN LISTS includes)
        string (REGEX REPLACE "^[^\"]*\"([a-z_]+)/.*$" "\\1" included "${line}")

        if (NOT included IN_LIST ALLOWED)
            message (FATAL_ERROR "${source}: ${FOLDER}/ may not include ${included}/ (it uses: ${ALLOWED})")
        endif()
    endforeach()
endforeach()

file (WRITE "${STAMP}" "")
