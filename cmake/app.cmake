# SPDX-License-Identifier: GPL-3.0-or-later
# The program itself: bin/sonquill.
if(NOT SNQ_TSAN)
    add_executable(sonquill src/main.cpp)
    target_link_libraries(sonquill PRIVATE snq_platform PkgConfig::GTKMM)
    install(TARGETS sonquill RUNTIME DESTINATION bin)
endif()
