# One static library per folder, and the direction between them:
#
#   threads <- safefile <- containers <- metadata <- scanning <- imagelist <- app
#   cli uses scanning and metadata; settings <- app, cli
#
# lintwick_add_layer (folder USES lower folders...) makes lintwick_<folder>
# from the folder's sources, links the libraries of the folders it uses, and
# checks at every build that its sources include no other folder's headers:
# a header of a higher layer fails the build instead of creeping in.

# lintwick_platform_source (var stem) sets var to the source of this system's
# own calls: stem_mac.cpp on macOS, stem_linux.cpp elsewhere, as JUCE keeps its
# platform code.
function (lintwick_platform_source var stem)
    if (APPLE)
        set (${var} ${stem}_mac.cpp PARENT_SCOPE)
    else()
        set (${var} ${stem}_linux.cpp PARENT_SCOPE)
    endif()
endfunction()

function (lintwick_add_layer folder)
    cmake_parse_arguments (PARSE_ARGV 1 LAYER "" "" "USES;SOURCES;LINKS")
    set (target lintwick_${folder})

    list (TRANSFORM LAYER_SOURCES PREPEND "${CMAKE_SOURCE_DIR}/${folder}/")
    file (GLOB headers "${CMAKE_SOURCE_DIR}/${folder}/*.h")

    set (stamp "${CMAKE_BINARY_DIR}/layers/${folder}.checked")
    add_custom_command (OUTPUT "${stamp}"
        COMMAND ${CMAKE_COMMAND} "-DFOLDER=${folder}" "-DALLOWED=${folder};${LAYER_USES}"
                "-DFILES=${LAYER_SOURCES};${headers}" "-DSTAMP=${stamp}"
                -P "${CMAKE_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake"
        DEPENDS ${LAYER_SOURCES} ${headers} "${CMAKE_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake"
        COMMENT "Checking the includes of ${folder}/"
        VERBATIM)

    add_library (${target} STATIC ${LAYER_SOURCES} "${stamp}")
    target_include_directories (${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries (${target} PRIVATE lintwick_warnings)

    foreach (used IN LISTS LAYER_USES)
        target_link_libraries (${target} PUBLIC lintwick_${used})
    endforeach()

    if (LAYER_LINKS)
        target_link_libraries (${target} PUBLIC ${LAYER_LINKS})
    endif()
endfunction()
