# SPDX-License-Identifier: GPL-3.0-or-later
# snq_player: the in-process stream player (playlists, FFmpeg, the audio device layer) and the
# media-embedding logic of the browser. snq_test_icecast: the Icecast station tests play.
add_library(snq_player STATIC
    platform/PlaylistResolver.cpp
    platform/StreamPlayer.cpp
    src/HTMLMediaHelper.cpp)
target_include_directories(snq_player PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(snq_player PUBLIC snq_platform PkgConfig::FFMPEG PkgConfig::CURL)
if(TARGET snqaudio)
    target_link_libraries(snq_player PUBLIC snqaudio)
endif()

snq_add_test(HTMLMediaHelperTest SOURCES tests/HTMLMediaHelperTest.cpp LIBS snq_player)
snq_add_test(PlaylistResolverTest
    SOURCES tests/PlaylistResolverTest.cpp tests/support/HttpFileServer.cpp
    LIBS snq_player)

# The Icecast station fixture of the player's and the end-to-end tests.
add_library(snq_test_icecast STATIC tests/support/IcecastServer.cpp)
target_include_directories(snq_test_icecast PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(snq_test_icecast PUBLIC snq_platform snq_player PkgConfig::CURL)

# sonquill-play: plays a stream through the same player and device layer, printing what it
# reports. Built only with the device layer.
if(TARGET snqaudio)
    add_executable(sonquill-play src/sonquill-play.cpp)
    target_link_libraries(sonquill-play PRIVATE snq_player)
    install(TARGETS sonquill-play RUNTIME DESTINATION bin)

    snq_add_test(StreamPlayerTest
        SOURCES tests/integration/StreamPlayerTest.cpp tests/support/HttpFileServer.cpp
        LIBS snq_player snq_test_icecast snqaudio
        LABELS integration TIMEOUT 180)
    add_dependencies(StreamPlayerTest sonquill-play)
endif()

# The first test that hears a real station end to end: player, capture engine, AIFF file.
if(TARGET snqaudio AND TARGET snq_capture)
    snq_add_test(StationRecordingTest
        SOURCES tests/e2e/StationRecordingTest.cpp
        LIBS snq_player snq_capture snq_test_icecast
        LABELS e2e TIMEOUT 120)
endif()

if(TARGET snqaudio)
    snq_add_bench(stream_player_bench SOURCES bench/stream_player_bench.cpp
        LIBS snq_player snq_test_icecast snqaudio)
endif()
