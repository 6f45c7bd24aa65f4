# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package (make deb): CPack's DEB generator over the install tree, with /usr as the
# prefix. The libraries the programs link are found by dpkg-shlibdeps (the private ones in
# lib/sonquill are known to it); the programs the encoders run are named here, because no
# linker sees them.

# The version a running program compares ("0.1.1"): the short version and the build number.
set(SNQ_PACKAGE_VERSION "${SNQ_SHORT_VERSION}.${SNQ_BUILD_NUMBER}")

# Debian's documentation folder: the copyright file and the changelog, compressed as Debian
# wants it (no name or time stamp in the gzip header, so builds are reproducible).
set(snq_doc_dir ${CMAKE_BINARY_DIR}/package-doc)
configure_file(${PROJECT_SOURCE_DIR}/resources/debian/changelog.in ${snq_doc_dir}/changelog @ONLY)
add_custom_command(OUTPUT ${snq_doc_dir}/changelog.gz
    COMMAND gzip -9nfk changelog
    WORKING_DIRECTORY ${snq_doc_dir}
    DEPENDS ${snq_doc_dir}/changelog
    COMMENT "Compressing the package changelog")
add_custom_target(snq_package_doc ALL DEPENDS ${snq_doc_dir}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/copyright ${snq_doc_dir}/changelog.gz
        DESTINATION share/doc/sonquill)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sonquill)
set(CPACK_PACKAGE_VERSION ${SNQ_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Sonquill Developers")
set(CPACK_PACKAGE_CONTACT "Sonquill Developers <maintainers@sonquill.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "recorder for internet radio stations")
set(CPACK_PACKAGE_DESCRIPTION
    "Sonquill finds internet radio stations in its own web browser, plays\n\
them inside the program and records exactly what is played. It splits\n\
recordings into tracks, names the files after the station, show and DJ,\n\
encodes them in the background (MP3, Ogg Vorbis, FLAC, AAC/MPEG-4, 3GPP),\n\
tags them and adds them to playlists. Recordings can be scheduled from\n\
calendars, also without a display, and several instances can record side\n\
by side. Scripts drive it through sonquill-remote.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://sonquill.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/lib/sonquill ${CMAKE_BINARY_DIR}/lib/sonquill/PreferencePanes)
# The encoders and taggers (lame; oggenc and vorbiscomment; flac and metaflac; ffmpeg for the
# music library's conversions and ffprobe).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lame, vorbis-tools, flac, ffmpeg")
# Desktop notices at the end of recordings and encodings; cron only where no systemd user
# manager runs the scheduled recordings' alarms.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "notification-daemon")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cron")
include(CPack)
