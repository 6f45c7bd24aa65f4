# SPDX-License-Identifier: GPL-3.0-or-later
# cmake -DGROFF=... -DPAGES_DIR=... -P CheckManualPages.cmake: formats every page of PAGES_DIR
# as man(1) would and fails on any warning, naming the page.
file(GLOB pages ${PAGES_DIR}/*.1)
if(NOT pages)
    message(FATAL_ERROR "no manual pages in ${PAGES_DIR}")
endif()
foreach(page IN LISTS pages)
    execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${page}
                    RESULT_VARIABLE status ERROR_VARIABLE warnings)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
        message(FATAL_ERROR "${page}: ${warnings}")
    endif()
    # The NAME line is what apropos and lintian read: "name \- summary".
    file(STRINGS ${page} name_line REGEX "^[-a-z\\\\]+ \\\\- ")
    if(NOT name_line)
        message(FATAL_ERROR "${page}: no NAME line of the form \"name \\- summary\"")
    endif()
endforeach()
