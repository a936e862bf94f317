# The JUCE modules are compiled once, into lintwick_juce; every target that
# links it sees the modules' headers and definitions but not their sources,
# so no executable compiles them a second time.
#
# All JUCE_* settings of the project live here and nowhere else.

set (LINTWICK_JUCE_MODULES
    juce_core
    juce_cryptography
    juce_events
    juce_data_structures
    juce_graphics
    juce_gui_basics
    juce_gui_extra)

add_library (lintwick_juce STATIC)
set_target_properties (lintwick_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)

foreach (module IN LISTS LINTWICK_JUCE_MODULES)
    target_link_libraries (lintwick_juce PRIVATE juce::${module})
    target_include_directories (lintwick_juce SYSTEM PUBLIC
        $<TARGET_PROPERTY:juce::${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions (lintwick_juce PUBLIC
        $<TARGET_PROPERTY:juce::${module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()

target_link_libraries (lintwick_juce PRIVATE juce::juce_recommended_config_flags)

# The framework builds against the system's PNG and JPEG libraries here.
if (TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_libraries (lintwick_juce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

target_compile_definitions (lintwick_juce PUBLIC
    JUCE_STANDALONE_APPLICATION=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_USE_XRANDR=1
    JUCE_USE_XINERAMA=1
    JUCE_USE_XSHM=1
    JUCE_USE_XCURSOR=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1)

# The warnings our own code is held to.
add_library (lintwick_warnings INTERFACE)
target_link_libraries (lintwick_warnings INTERFACE
    juce::juce_recommended_warning_flags
    juce::juce_recommended_config_flags)

function (lintwick_link_juce target)
    target_link_libraries (${target} PUBLIC lintwick_juce)
endfunction()
