# SPDX-License-Identifier: GPL-3.0-or-later
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)
if(SNQ_BUILD_BENCH AND NOT SNQ_TSAN)
    find_package(benchmark REQUIRED)
endif()

# snq_add_test(NAME SOURCES... LIBS... [LABELS ...] [WRAP bus|x11|both] [TIMEOUT s])
# One GoogleTest executable, registered with CTest test by test. The environment points the
# resource lookup at the build tree. WRAP runs it under its own session bus and/or Xvfb.
function(snq_add_test name)
    cmake_parse_arguments(T "" "WRAP;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SNQ_TEST_DIR})
    set(launcher "")
    if(T_WRAP STREQUAL "bus")
        set(launcher dbus-run-session --)
    elseif(T_WRAP STREQUAL "x11")
        set(launcher xvfb-run -a)
    elseif(T_WRAP STREQUAL "both")
        set(launcher xvfb-run -a dbus-run-session --)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    # Whole executable as one CTest entry keeps fixtures (servers, buses) shared and start-up cheap.
    add_test(NAME ${name} COMMAND ${launcher} $<TARGET_FILE:${name}> --gtest_brief=1)
    # Each test program gets a home of its own, so nothing it stores (preferences, recordings,
    # application data) touches the real user's files or another test's.
    set(home ${CMAKE_BINARY_DIR}/test-home/${name})
    file(MAKE_DIRECTORY ${home})
    set(env
        "SNQ_PREFIX=${SNQ_STAGE}" "SNQ_AUDIO_OUTPUT=null" "SNQ_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
        "HOME=${home}" "XDG_CONFIG_HOME=${home}/.config" "XDG_DATA_HOME=${home}/.local/share"
        "XDG_CACHE_HOME=${home}/.cache")
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "${env}"
        TIMEOUT ${T_TIMEOUT}
        LABELS "${T_LABELS}")
endfunction()

# snq_add_bench(NAME SOURCES... LIBS...)
function(snq_add_bench name)
    if(NOT SNQ_BUILD_BENCH OR SNQ_TSAN)
        return()
    endif()
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
