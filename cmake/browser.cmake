# SPDX-License-Identifier: GPL-3.0-or-later
# The browser: snq_browser_logic (history store and menu, navigation policy, media handlers; no
# GTK) and snq_browser (the WebKitGTK view the browser windows put into their content area),
# with the resources they read: the host list of the navigation policy and the player panel's
# user script.
if(SNQ_TSAN OR NOT TARGET snq_player)
    return()
endif()

pkg_check_modules(GIOMM REQUIRED IMPORTED_TARGET giomm-2.4)

add_library(snq_browser_logic STATIC
    src/WebHistory.cpp
    src/HistoryMenuModel.cpp
    src/NavigationPolicy.cpp
    src/MyBasicMIMEHandler.cpp)
target_include_directories(snq_browser_logic PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(snq_browser_logic PUBLIC snq_player snq_extensions snq_platform
                      PkgConfig::GIOMM PkgConfig::CURL)

# Resources, copied at build time so an edit reaches the build tree without a re-configure.
set(snq_browser_resources "")
foreach(res IN ITEMS AdHosts.txt embedding/player-panel.js)
    add_custom_command(OUTPUT ${SNQ_SHARE_DIR}/${res}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/resources/${res}
                ${SNQ_SHARE_DIR}/${res}
        DEPENDS ${PROJECT_SOURCE_DIR}/resources/${res}
        COMMENT "Copying browser resource ${res}")
    list(APPEND snq_browser_resources ${SNQ_SHARE_DIR}/${res})
endforeach()
add_custom_target(snq_browser_resources ALL DEPENDS ${snq_browser_resources})
add_dependencies(snq_browser_logic snq_browser_resources)

snq_add_test(WebHistoryTest SOURCES tests/WebHistoryTest.cpp LIBS snq_browser_logic)
snq_add_test(NavigationPolicyTest SOURCES tests/NavigationPolicyTest.cpp LIBS snq_browser_logic)
snq_add_test(MyBasicMIMEHandlerTest
    SOURCES tests/MyBasicMIMEHandlerTest.cpp tests/support/HttpFileServer.cpp
    LIBS snq_browser_logic)

if(NOT TARGET PkgConfig::WEBKIT OR NOT EXISTS ${PROJECT_SOURCE_DIR}/src/BrowserView.cpp)
    return()
endif()

add_library(snq_browser STATIC src/BrowserView.cpp)
target_link_libraries(snq_browser PUBLIC snq_browser_logic PkgConfig::WEBKIT
                      PkgConfig::GTKMM)
if(TARGET snqaudio)
    target_link_libraries(snq_browser PUBLIC snqaudio)
endif()

if(TARGET snq_test_icecast AND EXISTS ${PROJECT_SOURCE_DIR}/tests/gui/BrowserViewTest.cpp)
    snq_add_test(BrowserViewTest
        SOURCES tests/gui/BrowserViewTest.cpp tests/support/HttpFileServer.cpp
        LIBS snq_browser snq_core snq_test_icecast
        WRAP x11 LABELS integration TIMEOUT 240)
endif()
