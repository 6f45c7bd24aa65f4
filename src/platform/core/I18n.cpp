// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/core/I18n.h"

#include "platform/core/Log.h"
#include "platform/core/Resources.h"

#include <clocale>

namespace snq::i18n {

// Points gettext at the catalogue tree under the program's own prefix; initialize() binds the
// domain to whatever localeDir() returns.
std::filesystem::path localeDir() {
    return resources::prefix() / "share" / "locale";
}

void initialize(bool setLocaleFromEnvironment) {
    if (setLocaleFromEnvironment && std::setlocale(LC_ALL, "") == nullptr)
        log::warning("The locale of the environment is not available; texts stay in English");
    // The calls run in order and stop at the first null, which gettext returns on failure.
    if (::bindtextdomain(kTextDomain, localeDir().c_str()) == nullptr ||
        ::bind_textdomain_codeset(kTextDomain, "UTF-8") == nullptr ||
        ::textdomain(kTextDomain) == nullptr)
        log::warning("Could not set up the translations of %s", kTextDomain);
}

} // namespace snq::i18n
