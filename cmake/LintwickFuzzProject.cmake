# What every fuzz project (tests/fuzz, tests/fuzz-scan) sets up alike.
# libFuzzer needs clang while the application builds with the system
# compiler, so each fuzz project is a CMake project of its own, built from the
# main build with ExternalProject. Include this right after project().
#
# Afterwards: LINTWICK_ROOT is the source tree's root, everything is compiled
# with libFuzzer's coverage instrumentation and the address and
# undefined-behaviour sanitizers, JUCE, exiv2 (PkgConfig::EXIV2) and zlib are found,
# lintwick_fuzz_juce_core (name) makes a static juce_core for the targets, and
# lintwick_fuzz_target (name SOURCES ... LINKS ...) makes one libFuzzer binary.

set (CMAKE_CXX_STANDARD 17)
set (CMAKE_CXX_STANDARD_REQUIRED ON)
set (CMAKE_CXX_EXTENSIONS OFF)

if (NOT CMAKE_BUILD_TYPE)
    set (CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

if (NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message (FATAL_ERROR "A fuzz target needs clang (libFuzzer); configure with -DCMAKE_CXX_COMPILER=clang++")
endif()

find_program (CCACHE_PROGRAM ccache)
if (CCACHE_PROGRAM)
    set (CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_NOHASHDIR=true CCACHE_BASEDIR=${CMAKE_BINARY_DIR} ${CCACHE_PROGRAM})
endif()

find_package (JUCE 7.0.5 CONFIG REQUIRED)
find_package (PkgConfig REQUIRED)
pkg_check_modules (EXIV2 REQUIRED IMPORTED_TARGET exiv2>=0.27)
pkg_check_modules (LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
find_package (ZLIB REQUIRED)

get_filename_component (LINTWICK_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

add_compile_options (
    -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)

# A static juce_core, instrumented like the rest: nothing else of JUCE is
# needed by the code under fuzzing.
function (lintwick_fuzz_juce_core name)
    add_library (${name} STATIC)
    target_link_libraries (${name} PRIVATE juce::juce_core)
    target_include_directories (${name} SYSTEM PUBLIC
        $<TARGET_PROPERTY:juce::juce_core,INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions (${name} PUBLIC
        $<TARGET_PROPERTY:juce::juce_core,INTERFACE_COMPILE_DEFINITIONS>
        JUCE_STANDALONE_APPLICATION=1
        JUCE_USE_CURL=0)
endfunction()

# A libFuzzer binary from its sources (the tree's own files by their whole
# path, ${LINTWICK_ROOT}/...), including from the tree's root as the
# application does.
function (lintwick_fuzz_target name)
    cmake_parse_arguments (PARSE_ARGV 1 FUZZ "" "" "SOURCES;LINKS")
    add_executable (${name} ${FUZZ_SOURCES})
    target_include_directories (${name} PRIVATE ${LINTWICK_ROOT})
    target_link_libraries (${name} PRIVATE ${FUZZ_LINKS})
    target_link_options (${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()
