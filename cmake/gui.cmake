# SPDX-License-Identifier: GPL-3.0-or-later
# The application's windows: snq_gui_logic (their decisions, no GTK) and snq_gui (the GTK views
# over them), and the GtkBuilder interface files copied into share/sonquill/ui.
if(SNQ_TSAN)
    return()
endif()

add_library(snq_gui_logic STATIC
    src/ProgressTableDataSource.cpp
    src/MenuValidation.cpp
    src/RecordingSessionController.cpp
    subclass/ProgressTextFieldCell.cpp)
target_include_directories(snq_gui_logic PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(snq_gui_logic PUBLIC snq_platform snq_capture)

add_library(snq_gui STATIC
    subclass/ProgressTextField.cpp
    src/RecordingSessionWindow.cpp
    src/AIFFRepairPanelController.cpp)
if(TARGET snq_notify)
    target_sources(snq_gui PRIVATE src/ProgressController.cpp)
endif()
target_link_libraries(snq_gui PUBLIC snq_gui_logic snq_platform PkgConfig::GTKMM)
foreach(dep IN ITEMS snq_capture snq_notify snq_encoding)
    if(TARGET ${dep})
        target_link_libraries(snq_gui PUBLIC ${dep})
    endif()
endforeach()
if(TARGET snq_encoding)
    # The progress window's Stop reaches the shared encoder pool.
    target_compile_definitions(snq_gui PUBLIC SNQ_GUI_HAVE_ENCODER_POOL)
endif()
# The repair panel's shared instance repairs with the capture engine's AIFFRepair.
if(TARGET snq_capture)
    get_target_property(snq_capture_sources snq_capture SOURCES)
    if(snq_capture_sources MATCHES "AIFFRepair\\.cpp")
        target_compile_definitions(snq_gui PUBLIC SNQ_GUI_HAVE_AIFF_REPAIR)
    endif()
endif()

# Interface files: copied at build time, so an edited .ui reaches the build tree without a
# re-configure.
file(GLOB SNQ_UI_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/ui/*.ui)
set(snq_ui_outputs "")
foreach(ui IN LISTS SNQ_UI_FILES)
    get_filename_component(name ${ui} NAME)
    add_custom_command(OUTPUT ${SNQ_SHARE_DIR}/ui/${name}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${SNQ_SHARE_DIR}/ui
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ui} ${SNQ_SHARE_DIR}/ui/${name}
        DEPENDS ${ui}
        COMMENT "Copying interface file ${name}")
    list(APPEND snq_ui_outputs ${SNQ_SHARE_DIR}/ui/${name})
endforeach()
add_custom_target(snq_ui_files ALL DEPENDS ${snq_ui_outputs})
add_dependencies(snq_gui snq_ui_files)

snq_add_test(ProgressTableDataSourceTest SOURCES tests/ProgressTableDataSourceTest.cpp
             LIBS snq_gui_logic)
snq_add_test(MenuValidationTest SOURCES tests/MenuValidationTest.cpp LIBS snq_gui_logic)
if(TARGET snq_notify)
    snq_add_test(ProgressWindowTest SOURCES tests/gui/ProgressWindowTest.cpp
                 LIBS snq_gui WRAP both)
endif()
snq_add_test(UiFilesTest SOURCES tests/gui/UiFilesTest.cpp LIBS snq_gui WRAP x11)
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst x11)
snq_add_test(ProgressTextFieldTest SOURCES tests/gui/ProgressTextFieldTest.cpp
             LIBS snq_gui PkgConfig::XTST WRAP x11)
snq_add_test(AIFFRepairPanelControllerTest SOURCES tests/gui/AIFFRepairPanelControllerTest.cpp
             LIBS snq_gui WRAP x11)
snq_add_test(RecordingSessionControllerTest SOURCES tests/RecordingSessionControllerTest.cpp
             LIBS snq_gui WRAP x11)
