// SPDX-License-Identifier: GPL-3.0-or-later
// Finds where a recording may be cut between two songs: the quietest short span of a stretch of
// samples in the AIFF sample format (16-bit big-endian stereo), by RMS over both channels.
// Pure computation on memory; the capture writer runs it on its own thread at a title change.
#pragma once

#include <cstddef>
#include <cstdint>

struct QuietSpan {
    std::size_t startFrame = 0; // of the span, counted from the start of the searched samples
    double rmsDbfs = 0.0;       // its level; -inf for digital silence
};

// The quietest span of `spanFrames` frames within `frames` frames of samples. Spans within
// 3 dB of the quietest one (or all below -90 dBFS) count as equally quiet; of those, the one
// whose middle lies nearest `preferredFrame` wins, so that a stretch holding two pauses cuts at
// the one where the change was expected. With fewer frames than a span, the whole stretch is
// the span.
QuietSpan findQuietestSpan(const unsigned char* samples, std::size_t frames, std::size_t spanFrames,
                           std::size_t preferredFrame);
