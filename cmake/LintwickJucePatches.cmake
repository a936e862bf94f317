# Changes to the system's JUCE, each a patch in cmake/patches/ against one file
# of juce_gui_basics. The patched files and the module's unity file and header
# are copied into the build tree and compiled from there; every other file of
# the module still comes from the system's JUCE, found through the module's
# folder. Code outside the module compiles against the system's headers: a
# patched header may only change what the module's own code calls.
set (LINTWICK_JUCE_GUI_BASICS_PATCHES
    # The window's vertical-blank timer sleeps while there is nothing to paint.
    juce_linux_vblank_timer.patch
    # A text editor leaves the pointer unpolled on the desktop.
    juce_text_editor_mouse_listener.patch
    # The check of which window is active rests once a window has stayed active.
    juce_top_level_window_focus_check.patch)

# Replaces juce_gui_basics.cpp in the list named by sources_var with a copy
# that includes the patched files.
function (lintwick_patch_juce_gui_basics sources_var)
    set (sources ${${sources_var}})
    set (unity "")

    foreach (source IN LISTS sources)
        if (source MATCHES "/juce_gui_basics/juce_gui_basics\\.cpp$")
            set (unity "${source}")
        endif()
    endforeach()

    if (unity STREQUAL "")
        message (FATAL_ERROR "juce_gui_basics.cpp is not among the module's sources: the JUCE patches cannot be applied")
    endif()

    get_filename_component (module_dir "${unity}" DIRECTORY)
    set (patched_dir "${CMAKE_BINARY_DIR}/juce-patched/juce_gui_basics")
    set (work_dir "${CMAKE_BINARY_DIR}/juce-patched/work")
    find_program (LINTWICK_PATCH patch REQUIRED)

    # Fresh copies are patched on every configure; a copy that is compiled
    # only changes when its result does, so nothing is rebuilt for nothing.
    file (REMOVE_RECURSE "${work_dir}")
    set (produced "${patched_dir}/juce_gui_basics.cpp" "${patched_dir}/juce_gui_basics.h")

    foreach (patch_name IN LISTS LINTWICK_JUCE_GUI_BASICS_PATCHES)
        set (patch_file "${PROJECT_SOURCE_DIR}/cmake/patches/${patch_name}")
        file (STRINGS "${patch_file}" target_line REGEX "^\\+\\+\\+ b/")
        string (REGEX REPLACE "^\\+\\+\\+ b/([^\t\r]*).*$" "\\1" patched_file "${target_line}")
        get_filename_component (patched_folder "${work_dir}/${patched_file}" DIRECTORY)

        file (MAKE_DIRECTORY "${patched_folder}")
        file (COPY_FILE "${module_dir}/${patched_file}" "${work_dir}/${patched_file}")
        execute_process (COMMAND "${LINTWICK_PATCH}" --batch --forward --quiet -p1 -i "${patch_file}"
                         WORKING_DIRECTORY "${work_dir}"
                         RESULT_VARIABLE patch_result
                         OUTPUT_VARIABLE patch_output
                         ERROR_VARIABLE patch_output)

        if (NOT patch_result EQUAL 0)
            message (FATAL_ERROR "${patch_file} does not apply to ${module_dir}/${patched_file}:\n${patch_output}")
        endif()

        configure_file ("${work_dir}/${patched_file}" "${patched_dir}/${patched_file}" COPYONLY)
        list (APPEND produced "${patched_dir}/${patched_file}")
        set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch_file}" "${module_dir}/${patched_file}")
    endforeach()

    # The copy names the patches, so that a change to the list rebuilds it:
    # a patched file that newly shadows the module's own is not a change
    # the build's dependencies would see.
    file (READ "${unity}" unity_text)
    string (REPLACE ";" " " patch_names "${LINTWICK_JUCE_GUI_BASICS_PATCHES}")
    file (WRITE "${work_dir}/juce_gui_basics.cpp" "// Patched: ${patch_names}\n${unity_text}")
    configure_file ("${work_dir}/juce_gui_basics.cpp" "${patched_dir}/juce_gui_basics.cpp" COPYONLY)

    # The module's header, beside the copy, includes a patched header from
    # there and every other one from the module.
    configure_file ("${module_dir}/juce_gui_basics.h" "${patched_dir}/juce_gui_basics.h" COPYONLY)

    # A file left from a patch since dropped would still shadow the module's.
    file (GLOB_RECURSE left_over "${patched_dir}/*")
    list (REMOVE_ITEM left_over ${produced})

    if (left_over)
        file (REMOVE ${left_over})
    endif()

    # The copy's other includes are the module's own files.
    set_source_files_properties ("${patched_dir}/juce_gui_basics.cpp" PROPERTIES COMPILE_OPTIONS "-iquote${module_dir}")

    list (REMOVE_ITEM sources "${unity}")
    list (APPEND sources "${patched_dir}/juce_gui_basics.cpp")
    set (${sources_var} ${sources} PARENT_SCOPE)
endfunction()
