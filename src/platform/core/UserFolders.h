// SPDX-License-Identifier: GPL-3.0-or-later
// The user's home folder, as the rest of the program's folders are found from it.
#pragma once

#include <filesystem>
#include <string_view>

namespace snq {

// $HOME when it is an absolute path, else the password database's entry; "/" as a last resort.
std::filesystem::path homeFolder();

// The home folder of a named user (the current user when the name is empty); empty when there
// is no such user.
std::filesystem::path homeFolderOf(std::string_view user);

} // namespace snq
