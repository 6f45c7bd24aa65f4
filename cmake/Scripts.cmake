# SPDX-License-Identifier: GPL-3.0-or-later
# Script libraries: Lua sources compiled by luac5.4 at build time into <name>.scpt files, the
# form RunCompiledScript loads. luac runs in the source's folder, so the messages of a library
# name "<file>.lua:<line>" and never the build machine's paths.
find_program(SNQ_LUAC NAMES luac5.4 REQUIRED)

# snq_compile_scripts(TARGET OUTPUT_DIR SOURCES...): each source (relative to the calling
# folder) becomes OUTPUT_DIR/<name>.scpt; TARGET is built with everything.
function(snq_compile_scripts target outdir)
    set(outputs "")
    foreach(source IN LISTS ARGN)
        get_filename_component(name ${source} NAME_WE)
        get_filename_component(file ${source} NAME)
        get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR}/${source} DIRECTORY)
        set(out ${outdir}/${name}.scpt)
        add_custom_command(OUTPUT ${out}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
            COMMAND ${SNQ_LUAC} -o ${out} ${file}
            WORKING_DIRECTORY ${folder}
            DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source}
            COMMENT "Compiling script library ${name}")
        list(APPEND outputs ${out})
    endforeach()
    add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
