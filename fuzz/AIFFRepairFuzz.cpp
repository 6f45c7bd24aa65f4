// SPDX-License-Identifier: GPL-3.0-or-later
// AIFF repair over any file. The first byte chooses the shape: odd, the input is the whole
// file; even, the input follows a header of the recording layout (its other header bytes and
// the samples come from the input), so that the repair itself is reached. Afterwards either the
// file is unchanged (any refusal), or it is repaired: cut to a multiple of 4, the three sizes
// match that length, and every other byte (the samples above all) is as it was.
#include "FuzzCheck.h"
#include "TempFolder.h"
#include "capture/AIFFRecordingFile.h"
#include "capture/AIFFRepair.h"

#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr std::size_t kHeader = kAIFFHeaderBytes;

std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t be32(const std::string& bytes, std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) |
           (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) |
           std::uint32_t(std::uint8_t(bytes[at + 3]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const snq::fuzz::TempFolder folder;
    if (size == 0)
        return 0;
    std::string file(snq::fuzz::bytes(data + 1, size - 1));
    if ((data[0] & 1) == 0) {
        // The recording layout's identifiers over the input's first bytes, then its samples.
        file.resize(std::max(file.size(), kHeader), '\0');
        file.replace(0, 4, "FORM");
        file.replace(8, 4, "AIFF");
        file.replace(12, 4, "COMM");
        file.replace(38, 4, "FLLR");
        file.replace(4080, 4, "SSND");
        if (data[0] & 2)
            file.resize(kHeader + (data[0] >> 2)); // short files near the limit
    }
    const auto path = folder.path() / "recording.aiff";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
    }
    const std::int32_t result = AIFFRepair::repairFileAtPath(path);
    const std::string after = slurp(path);
    if (result != AIFFRepair::kRepaired) {
        SNQ_FUZZ_CHECK(after == file);
        SNQ_FUZZ_CHECK(!AIFFRepair::describeResult(result).empty());
    } else {
        const std::size_t length = file.size() & ~std::size_t{3};
        SNQ_FUZZ_CHECK(length > kHeader);
        SNQ_FUZZ_CHECK(after.size() == length);
        SNQ_FUZZ_CHECK(be32(after, 4) == length - 8);
        SNQ_FUZZ_CHECK(be32(after, 22) == (length - kHeader) / 4);
        SNQ_FUZZ_CHECK(be32(after, 4084) == length - 4088);
        for (std::size_t i = 0; i < length; ++i) {
            const bool sizeField =
                (i >= 4 && i < 8) || (i >= 22 && i < 26) || (i >= 4084 && i < 4088);
            if (!sizeField && after[i] != file[i])
                SNQ_FUZZ_CHECK(!"a byte other than the three sizes changed");
        }
        // Repairing again changes nothing.
        SNQ_FUZZ_CHECK(AIFFRepair::repairFileAtPath(path) == AIFFRepair::kRepaired);
        SNQ_FUZZ_CHECK(slurp(path) == after);
    }
    folder.clear();
    return 0;
}
