// Text for the host's writers of JSON, HTML and schema files, which must be valid UTF-8 whatever
// bytes the data hold: data values keep their bytes, the written text replaces what is not UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace qev {

// True when the text is well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF).
bool isValidUtf8(std::string_view text);

// The text with each maximal ill-formed subsequence replaced by U+FFFD; valid text is returned
// as it stands.
std::string validUtf8(std::string_view text);

// The columns a text takes in the listing: one per character of UTF-8 text (a byte that only
// continues a character takes none).
int displayWidth(std::string_view text);

// The bytes of the longest leading part of the text that takes at most `width` columns: it
// ends where a character begins, so cutting there never splits one.
size_t prefixOfWidth(std::string_view text, int width);

// The bytes of the longest leading part of the text of at most `bytes` bytes that ends where a
// character begins: a text cut to a field's length never ends in part of a character.
size_t prefixOfBytes(std::string_view text, size_t bytes);

}  // namespace qev
