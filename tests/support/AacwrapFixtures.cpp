// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/AacwrapFixtures.h"

#include "platform/Process.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

namespace snq::test {
namespace {

// Shifting puts the high byte first whatever the machine's own order: 0x1234 is written as 12 34.
void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xff);
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v >> 16));
    put16(out, static_cast<std::uint16_t>(v & 0xffff));
}

// The 80-bit extended float of an integral sample rate.
void putExtended(std::string& out, std::uint32_t rate) {
    // 16383 is the format's exponent bias, and 63 is the place of the mantissa's top bit. Each
    // left shift that brings the number's highest bit up there takes one off the exponent: 44100
    // needs 48 shifts, giving 16398 (0x400E) and a mantissa starting with AC44.
    int exponent = 16383 + 63;
    std::uint64_t mantissa = rate;
    // The rate must not be zero, as the loop ends only when a set bit reaches the top.
    while (!(mantissa & (1ull << 63))) {
        mantissa <<= 1;
        --exponent;
    }
    put16(out, static_cast<std::uint16_t>(exponent));
    put32(out, static_cast<std::uint32_t>(mantissa >> 32));
    put32(out, static_cast<std::uint32_t>(mantissa & 0xffffffffu));
}

} // namespace

std::vector<float> makeSignal(double seconds, int channels, int rate) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> out(frames * static_cast<std::size_t>(channels));
    // A fixed seed makes each run produce the same samples, so results can be compared between
    // runs.
    std::uint32_t seed = 0x12345678u;
    std::vector<double> low(static_cast<std::size_t>(channels), 0.0);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            seed = seed * 1664525u + 1013904223u;
            // The low 8 bits are dropped; the remaining 24 are scaled to 0 up to 1 and then to -1
            // up to 1.
            const double white = (static_cast<double>(seed >> 8) / (1 << 24)) * 2.0 - 1.0;
            auto& l = low[static_cast<std::size_t>(c)];
            // A simple low-pass filter: each step keeps 97% of the old value and adds 3% of the
            // new noise. Every channel has its own state, so the channels do not bleed into each
            // other.
            l = 0.97 * l + 0.03 * white;
            const double tone =
                std::sin(2 * M_PI * (330.0 + 110.0 * c) * static_cast<double>(i) / rate);
            // Channel 0 carries a 330 Hz tone and channel 1 one of 440 Hz.
            out[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
                static_cast<float>(0.25 * white + 1.2 * l + 0.2 * tone);
        }
    return out;
}

bool writeAIFF(const std::filesystem::path& file, const std::vector<float>& interleaved,
               int channels, int rate) {
    const auto frames =
        static_cast<std::uint32_t>(interleaved.size() / static_cast<std::size_t>(channels));
    const std::uint32_t dataBytes = frames * static_cast<std::uint32_t>(channels) * 2;
    std::string out;
    out += "FORM";
    // The size leaves out FORM's own 8-byte header: 4 for the type, 26 for COMM, 16 for SSND's
    // header and its two fields, then the sound. One stereo second at 44,100 Hz gives 46 + 176400
    // = 176446.
    put32(out, 4 + (8 + 18) + (8 + 8 + dataBytes));
    out += "AIFF";
    out += "COMM";
    put32(out, 18);
    put16(out, static_cast<std::uint16_t>(channels));
    put32(out, frames);
    put16(out, 16);
    putExtended(out, static_cast<std::uint32_t>(rate));
    out += "SSND";
    // The 8 covers the offset and block size fields, both zero, which come before the samples.
    put32(out, 8 + dataBytes);
    put32(out, 0);
    put32(out, 0);
    out += bigEndianInt16Stream(interleaved);
    std::ofstream f(file, std::ios::binary);
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(f);
}

std::string bigEndianInt16Stream(const std::vector<float>& interleaved) {
    std::string out;
    out.reserve(interleaved.size() * 2);
    for (const float s : interleaved) {
        // Clamping comes first because a larger value would not fit in 16 bits. Full scale maps
        // evenly to 32767 and -32767, so -32768 is not produced.
        const float clamped = std::fmax(-1.0f, std::fmin(1.0f, s));
        put16(out, static_cast<std::uint16_t>(
                       static_cast<std::int16_t>(std::lrint(clamped * 32767.0f))));
    }
    return out;
}

std::string floatStream(const std::vector<float>& interleaved, bool bigEndian) {
    std::string out(interleaved.size() * 4, '\0');
    for (std::size_t i = 0; i < interleaved.size(); ++i) {
        std::uint32_t word;
        // Copying the bits into an integer allows the swap without ever handling a swapped pattern
        // as a float.
        std::memcpy(&word, &interleaved[i], 4);
        if (bigEndian)
            word = __builtin_bswap32(word); // this test runs on a little-endian machine
        std::memcpy(out.data() + i * 4, &word, 4);
    }
    return out;
}

std::optional<Probe> probe(const std::filesystem::path& file) {
    // ffprobe is told to print plain key=value lines without section marks, which the loop below
    // splits at the first equals sign.
    auto result = Process::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                "stream=codec_name,sample_rate,channels,bit_rate,duration:"
                                "format_tags=major_brand,compatible_brands",
                                "-of", "default=noprint_wrappers=1", file.string()});
    if (!result || !result->status.exited || result->status.code != 0)
        return std::nullopt;
    Probe p;
    std::istringstream lines(result->out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        // ffprobe writes "N/A" for a value it does not know; it becomes 0, the field's default.
        const auto number = [&] { return value == "N/A" ? 0.0 : std::atof(value.c_str()); };
        if (key == "codec_name")
            p.codec = value;
        else if (key == "sample_rate")
            p.sampleRate = static_cast<int>(number());
        else if (key == "channels")
            p.channels = static_cast<int>(number());
        else if (key == "bit_rate")
            p.bitRate = static_cast<long>(number());
        else if (key == "duration")
            p.duration = number();
        else if (key == "TAG:major_brand")
            p.majorBrand = value;
        else if (key == "TAG:compatible_brands")
            p.compatibleBrands = value;
    }
    // ffprobe can succeed on a file without an audio stream. No codec line is printed then, and
    // that counts as no probe.
    if (p.codec.empty())
        return std::nullopt;
    return p;
}

std::optional<std::vector<float>> decode(const std::filesystem::path& file) {
    auto result = Process::run({"ffmpeg", "-v", "error", "-nostdin", "-i", file.string(), "-f",
                                "f32le", "-ac", "2", "-ar", "44100", "-"});
    if (!result || !result->status.exited || result->status.code != 0)
        return std::nullopt;
    // Four bytes make one float, and an incomplete one at the end is dropped. Left and right
    // alternate, so the count is twice the number of frames.
    std::vector<float> samples(result->out.size() / 4);
    std::memcpy(samples.data(), result->out.data(), samples.size() * 4);
    return samples;
}

double rms(const std::vector<float>& samples) {
    // Without samples the mean would divide zero by zero.
    if (samples.empty())
        return 0;
    double sum = 0;
    for (const float s : samples)
        sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

} // namespace snq::test
