// Checks of the text qev writes, made apart from the host's own UTF-8 routines so that a fault
// there cannot hide itself.
#pragma once

#include <cstddef>
#include <string>

// True when the bytes are well-formed UTF-8: no overlong forms, surrogates or code points past
// U+10FFFF, and no sequence cut short.
bool wellFormedUtf8(const std::string& s);

// The characters of UTF-8 text: the bytes that begin one.
size_t charactersOf(const std::string& s);
