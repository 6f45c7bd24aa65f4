// SPDX-License-Identifier: GPL-3.0-or-later
// What the program says about itself: its version, a short description, its licence and the
// libraries it is built on (the About window and --version), and the answer to --help and
// --version, given before anything else starts so that they work without a display.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace snq::programinfo {

// "0.1 (build 1)": the short version and the build number.
std::string version();
// One sentence, translated.
std::string description();
// "Copyright ..." line.
const char* copyright();
// The licence in a few lines, translated; the full text is in the documents folder.
std::string licenceSummary();

struct Library {
    std::string name;
    std::string version; // "" when the library does not tell
    std::string licence;
};
// The libraries the program itself (not the toolkit) links, with the versions they report
// while it runs where they do, else the version it was built against.
std::vector<Library> libraries();

// The answer to the options that only ask about the program: --help (-h) and --version (-v)
// before any "--". Sets `out` and returns the exit status when argv holds one, else nullopt and
// the program starts. The toolkit's own options stay with the toolkit (--help-gtk, ...).
std::optional<int> answerInformationOptions(int argc, const char* const* argv, std::string& out);

} // namespace snq::programinfo
