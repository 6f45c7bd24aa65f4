// SPDX-License-Identifier: GPL-3.0-or-later
// String helpers shared by the program and aacwrap: text as UTF-16 code units for script
// handler arguments ('utxt'), and the path operations the program's file naming relies on.
// Strings are UTF-8. No state: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace snq {

// The text's UTF-16 code units in the machine's byte order, without byte-order mark or
// terminator. Characters outside the Basic Multilingual Plane become surrogate pairs; bytes
// that are not valid UTF-8 become U+FFFD, one per maximal invalid sequence.
std::vector<std::uint8_t> unicharsAsData(std::string_view text);

// The number of UTF-16 code units of the text times 2 (the size of unicharsAsData).
std::size_t unicharsLengthInBytes(std::string_view text);

std::u16string utf16FromUtf8(std::string_view text);

// The reverse of unicharsAsData: UTF-16 code units in the machine's byte order back to UTF-8.
// Unpaired surrogates and an odd last byte become U+FFFD.
std::string stringFromUnichars(const std::uint8_t* bytes, std::size_t size);

// The text as a JSON string literal, quotes included; also a JavaScript string literal. Bytes
// that are not UTF-8 become U+FFFD; control characters, quotes, backslashes and the two line
// separators U+2028 and U+2029 are escaped, so outside text (a stream title, an address) can
// never end the literal early.
std::string stringByQuotingJSON(std::string_view text);

// "~" and "~user" at the start expanded to the home folder; anything else unchanged.
std::string stringByExpandingTildeInPath(std::string_view path);

// The tilde expanded, doubled separators and "." components removed, a trailing separator
// dropped. ".." is left as it stands and symbolic links are not resolved, so the result names
// the same object as the input.
std::string stringByStandardizingPath(std::string_view path);

// A name given by the user or a remote caller (station, show, DJ) made usable as one folder or
// file name: control characters (U+0000 to U+001F and U+007F: newlines, tabs, NUL) become
// spaces, then ":" and "/" are removed. A name that is empty or only dots afterwards ("." or
// ".." would name the folder itself or climb out of it) gives `placeholder` instead.
std::string stringByCleaningName(std::string_view text, std::string_view placeholder);

// At most `maxBytes` bytes of the text, cut where a UTF-8 character begins, so that no
// character is split (bytes that are not UTF-8 count as characters of their own).
std::string stringByTruncatingToBytes(std::string_view text, std::size_t maxBytes);

// One path component of at most `maxBytes` bytes (at least 16). A longer one keeps its start,
// cut at a character boundary, and ends in "~" and eight hexadecimal digits of a hash of the
// whole name, so that long names that differ only after the cut stay apart.
std::string stringByShorteningName(std::string_view name, std::size_t maxBytes);

// Case-insensitive matching for the ASCII words of the web and of settings files (schemes,
// hosts, MIME types, extensions, keys): only A-Z fold, whatever the locale, so UTF-8 bytes are
// never touched and "I" folds to "i" in a Turkish locale too.
std::string lowercaseString(std::string_view text);
bool isEqualIgnoringCase(std::string_view a, std::string_view b);
bool hasPrefixIgnoringCase(std::string_view text, std::string_view prefix);
bool hasSuffixIgnoringCase(std::string_view text, std::string_view suffix);

// "/a/b" -> {"/", "a", "b"}; "a//b/" -> {"a", "b"}; "" -> {}.
std::vector<std::string> pathComponents(std::string_view path);

// The components joined by separators; a leading "/" component makes the path absolute.
std::string pathWithComponents(const std::vector<std::string>& components);

// The path with one more component, with exactly one separator between them.
std::string stringByAppendingPathComponent(std::string_view path, std::string_view component);

// The text without the white space (space, tab, line breaks) at either end.
std::string_view stringByTrimmingWhitespace(std::string_view text);

} // namespace snq
