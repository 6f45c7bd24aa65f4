# SPDX-License-Identifier: GPL-3.0-or-later
# Instances and remote control: the instance registry and scripting commands on the session bus
# (snq_remote), the command-line client bin/sonquill-remote, and the desktop file whose actions
# call it.
if(SNQ_TSAN)
    return()
endif()

add_library(snq_remote STATIC
    src/SNQApplication.cpp
    src/ScriptingCommands.cpp
    src/RemoteDateTime.cpp)
target_include_directories(snq_remote PUBLIC ${PROJECT_SOURCE_DIR})
# snq_gui_logic for the session window's name cleaning only (no GTK in it).
target_link_libraries(snq_remote PUBLIC snq_platform snq_notify snq_capture snq_gui_logic PkgConfig::GLIB)

add_executable(sonquill-remote src/sonquill-remote.cpp)
target_link_libraries(sonquill-remote PRIVATE snq_remote)
install(TARGETS sonquill-remote RUNTIME DESTINATION bin)

# The desktop file, at the same place in the build tree as in the install tree.
configure_file(resources/sonquill.desktop ${SNQ_STAGE}/share/applications/sonquill.desktop COPYONLY)
install(FILES resources/sonquill.desktop DESTINATION share/applications)

# The adapter from the application controller to the registry, once the controller's library
# exists: app.cmake is read after this fragment, so the check waits for the end of the directory.
function(snq_remote_add_app_adapter)
    if(TARGET snq_app AND EXISTS ${PROJECT_SOURCE_DIR}/src/AppControllerRemoteTarget.cpp)
        add_library(snq_remote_app STATIC src/AppControllerRemoteTarget.cpp)
        target_link_libraries(snq_remote_app PUBLIC snq_remote snq_app)
        # End to end: the program without its windows, driven by sonquill-remote, recording a
        # local Icecast station.
        if(TARGET snq_player AND TARGET snq_test_icecast AND TARGET snqaudio)
            snq_add_test(RemoteControlTest SOURCES tests/integration/RemoteControlTest.cpp
                         LIBS snq_remote_app snq_player snq_test_icecast
                         LABELS e2e WRAP bus TIMEOUT 180)
            add_dependencies(RemoteControlTest sonquill-remote)
        endif()
    endif()
endfunction()
cmake_language(DEFER CALL snq_remote_add_app_adapter)

# Tests. The instance used by them is a small program of its own (tests/support), started once
# per instance: the registry, the bus and sonquill-remote are the real ones.
snq_add_test(ScriptingCommandsTest SOURCES tests/ScriptingCommandsTest.cpp LIBS snq_remote)

add_executable(RemoteInstanceMain tests/support/RemoteInstanceMain.cpp)
target_link_libraries(RemoteInstanceMain PRIVATE snq_remote)
set_target_properties(RemoteInstanceMain PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SNQ_TEST_DIR})

snq_add_test(SNQApplicationTest SOURCES tests/SNQApplicationTest.cpp LIBS snq_remote WRAP bus)
add_dependencies(SNQApplicationTest RemoteInstanceMain sonquill-remote)
