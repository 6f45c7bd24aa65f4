// SPDX-License-Identifier: GPL-3.0-or-later
// A running summary of the levels of what is being recorded: per channel the peak, the sum of
// squares (for the RMS) and the samples at full scale, since the reader last took them. The
// capture writer adds every converted block it delivers; the status bar takes a reading a few
// times a second. Nothing here runs on the audio thread, so the capture callback's cost is
// unchanged.
//
// Threads: add() on the writer thread (under the writer lock, so one adder at a time); take()
// on any one reader thread (the main thread). No lock between them: each field is an atomic the
// adder accumulates into and the reader exchanges with zero, so a reading may split a block
// between two readings but never loses or counts twice a sample.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class CaptureLevels {
  public:
    struct Channel {
        double peak = 0;      // largest magnitude, 0.0 to 1.0 of full scale
        double rms = 0;       // root mean square, 0.0 to 1.0 of full scale
        bool clipped = false; // a sample reached full scale
    };
    struct Reading {
        Channel left, right;
        std::uint64_t frames = 0; // frames summarised; 0: nothing was recorded since last time
    };

    // Adds `count` bytes in the AIFF sample format (16-bit signed big-endian stereo, whole
    // frames; a trailing part frame is ignored).
    void add(const unsigned char* bytes, std::size_t count) noexcept;
    // What was added since the last take, and starts over.
    Reading take() noexcept;

  private:
    struct Sums {
        std::atomic<std::uint32_t> peak{0}; // largest magnitude, 0..32768
        std::atomic<std::uint64_t> squares{0};
        std::atomic<std::uint32_t> clips{0};
    };
    Sums left_, right_;
    std::atomic<std::uint64_t> frames_{0};
};

// The process's summary, fed by the capture writer.
CaptureLevels& captureLevels();
