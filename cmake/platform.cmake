# SPDX-License-Identifier: GPL-3.0-or-later
# snq_platform: the stand-ins for platform services shared by every program of the project.
# Other fragments add their own platform sources to it with target_sources.
add_library(snq_platform STATIC
    platform/Log.cpp
    platform/MainThread.cpp
    platform/Resources.cpp
    platform/UserFolders.cpp)
target_include_directories(snq_platform PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(snq_platform PRIVATE SNQ_BUILD_NUMBER="${SNQ_BUILD_NUMBER}")
target_link_libraries(snq_platform PUBLIC PkgConfig::GLIB Threads::Threads)

add_custom_target(snq_tsan_tests)

file(MAKE_DIRECTORY ${SNQ_LIBEXEC_DIR} ${SNQ_SHARE_DIR})
install(DIRECTORY ${SNQ_SHARE_DIR}/ DESTINATION share/sonquill)

snq_add_test(PlatformTest SOURCES tests/PlatformTest.cpp LIBS snq_platform)
