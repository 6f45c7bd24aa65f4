# SPDX-License-Identifier: GPL-3.0-or-later
# The program itself: snq_app (AppController: start-up, shutdown and the recording state
# machine, without GTK), the GTK shell and bin/sonquill, and their tests.
if(SNQ_TSAN)
    return()
endif()

add_library(snq_app STATIC src/AppController.cpp)
target_include_directories(snq_app PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(snq_app PUBLIC
    snq_capture snq_encoding snq_core snq_gui_logic snq_browser_logic snq_extensions snq_platform
    PkgConfig::FFMPEG PkgConfig::GLIB ${CMAKE_DL_LIBS})
if(TARGET snqaudio)
    target_link_libraries(snq_app PUBLIC snqaudio)
endif()

# The GTK shell: the application with its menu bar, the browser windows and the alerts.
add_library(snq_shell STATIC src/SonquillApplication.cpp src/MyDocument.cpp)
target_link_libraries(snq_shell PUBLIC snq_app snq_gui snq_browser PkgConfig::GTKMM)

add_executable(sonquill src/main.cpp)
target_link_libraries(sonquill PRIVATE snq_shell)
add_dependencies(sonquill snq_ui_files)
install(TARGETS sonquill RUNTIME DESTINATION bin)

# ---- tests ------------------------------------------------------------------------------------
# The encoder pool posts on the session bus: both controller tests run under their own bus.
snq_add_test(AppControllerTest SOURCES tests/AppControllerTest.cpp LIBS snq_app WRAP bus TIMEOUT 120)

if(TARGET snq_test_player)
    snq_add_test(RecordingLifecycleTest SOURCES tests/integration/RecordingLifecycleTest.cpp
                 LIBS snq_app snq_test_player LABELS integration WRAP bus TIMEOUT 180)
endif()

snq_add_test(AppSmokeTest SOURCES tests/gui/AppSmokeTest.cpp LIBS snq_shell WRAP both TIMEOUT 120)
add_dependencies(AppSmokeTest sonquill)

# A browser window of the application, end to end: a local station page and Icecast station,
# the embedding page's player, a recording of it, Back and the browser commands.
if(TARGET snq_test_icecast)
    snq_add_test(BrowserWindowTest
        SOURCES tests/gui/BrowserWindowTest.cpp tests/support/HttpFileServer.cpp
        LIBS snq_shell snq_test_icecast LABELS e2e WRAP both TIMEOUT 180)
endif()

# A picture of the running program for notes and reviews (not a test): tests/AppScreenshot.
add_executable(AppScreenshot tests/support/AppScreenshot.cpp)
target_link_libraries(AppScreenshot PRIVATE snq_shell)
set_target_properties(AppScreenshot PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SNQ_TEST_DIR})

# The instance registry (cmake/remote.cmake) makes its adapter to the controller at the end of
# the directory; the shell publishes the instance through it when it is there.
function(snq_app_link_remote)
    if(TARGET snq_remote_app AND TARGET snq_shell)
        target_link_libraries(snq_shell PUBLIC snq_remote_app)
        target_compile_definitions(snq_shell PRIVATE SNQ_WITH_REMOTE=1)
    endif()
    if(TARGET sonquill-remote AND TARGET AppSmokeTest)
        add_dependencies(AppSmokeTest sonquill-remote)
    endif()
endfunction()
cmake_language(DEFER CALL snq_app_link_remote)

# Documents the Help menu opens.
foreach(document IN ITEMS "Release Notes.rtf" "Software License.rtf" "acknowledgments.txt")
    configure_file("resources/documents/${document}" "${SNQ_SHARE_DIR}/${document}" COPYONLY)
endforeach()
