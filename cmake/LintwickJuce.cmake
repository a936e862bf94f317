# The JUCE modules are compiled once, into two libraries: lintwick_juce_core
# (no GUI: what the command-line tool links) and lintwick_juce_gui on top of
# it. Every target that links them sees the modules' headers and definitions
# but not their sources, so no executable compiles them a second time.
#
# All JUCE_* settings of the project live here and nowhere else.

include (${CMAKE_CURRENT_LIST_DIR}/LintwickJucePatches.cmake)

set (LINTWICK_JUCE_CORE_MODULES
    juce_core
    juce_events
    juce_data_structures)

set (LINTWICK_JUCE_GUI_MODULES
    juce_graphics
    juce_gui_basics
    juce_gui_extra)

# A module's target also carries the sources of every module it depends on,
# so linking juce::juce_gui_basics would compile juce_core again. Each
# library takes only its own modules' sources, headers, definitions and
# system libraries.
function (lintwick_add_juce_library target)
    add_library (${target} STATIC)
    set_target_properties (${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)

    foreach (module IN LISTS ARGN)
        get_target_property (module_sources juce::${module} INTERFACE_SOURCES)

        if (module STREQUAL "juce_gui_basics" AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
            lintwick_patch_juce_gui_basics (module_sources)
        endif()
        get_target_property (module_libraries juce::${module} INTERFACE_LINK_LIBRARIES)
        list (FILTER module_libraries EXCLUDE REGEX "^juce_[a-z_]+$")

        target_sources (${target} PRIVATE ${module_sources})
        target_link_libraries (${target} PUBLIC ${module_libraries})
        target_include_directories (${target} SYSTEM PUBLIC
            $<TARGET_PROPERTY:juce::${module},INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_definitions (${target} PUBLIC
            $<TARGET_PROPERTY:juce::${module},INTERFACE_COMPILE_DEFINITIONS>)
    endforeach()

    target_link_libraries (${target} PRIVATE juce::juce_recommended_config_flags)
endfunction()

lintwick_add_juce_library (lintwick_juce_core ${LINTWICK_JUCE_CORE_MODULES})
lintwick_add_juce_library (lintwick_juce_gui ${LINTWICK_JUCE_GUI_MODULES})
target_link_libraries (lintwick_juce_gui PUBLIC lintwick_juce_core)

# The framework builds against the system's PNG and JPEG libraries here.
if (TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_libraries (lintwick_juce_gui PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

target_compile_definitions (lintwick_juce_core PUBLIC
    JUCE_STANDALONE_APPLICATION=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1)

target_compile_definitions (lintwick_juce_gui PUBLIC
    JUCE_USE_XRANDR=1
    JUCE_USE_XINERAMA=1
    JUCE_USE_XSHM=1
    JUCE_USE_XCURSOR=1)

# The warnings our own code is held to.
add_library (lintwick_warnings INTERFACE)
target_link_libraries (lintwick_warnings INTERFACE
    juce::juce_recommended_warning_flags
    juce::juce_recommended_config_flags)
