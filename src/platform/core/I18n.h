// SPDX-License-Identifier: GPL-3.0-or-later
// Localisation through gettext, with the English text as the key: _("Okay"). The catalogues
// are <prefix>/share/locale/<language>/LC_MESSAGES/sonquill.mo, found beside the program in the
// build tree and after installation alike.
#pragma once

#include <filesystem>
#include <libintl.h>

namespace snq::i18n {

inline constexpr const char* kTextDomain = "sonquill";

// Binds and selects the text domain with UTF-8 output. Call once at start-up on the main
// thread, after the locale has been set from the environment (GTK's start-up does that; pass
// true to do it here, for programs without GTK).
void initialize(bool setLocaleFromEnvironment = false);

// Where the catalogues are looked for.
std::filesystem::path localeDir();

} // namespace snq::i18n

// The translation of an English text; N_ marks a text for extraction without translating it.
// Spelled exactly as <glib/gi18n.h> spells them, so including both is not a redefinition.
// clang-format off
#ifndef _
#define _(String) gettext (String)
#endif
#ifndef N_
#define N_(String) (String)
#endif
// clang-format on
