# SPDX-License-Identifier: GPL-3.0-or-later
# File and string helpers, the persistent file reference, gettext set-up and recording naming.

target_sources(snq_platform PRIVATE
    platform/FileReference.cpp)

snq_add_test(FileReferenceTest SOURCES tests/FileReferenceTest.cpp LIBS snq_platform)
