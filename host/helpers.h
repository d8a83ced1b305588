// The module's own helpers for blank-padded texts, host missing values, sort-key comparison,
// the host's allocator objects and the host's name lists.
//
// Texts are a pointer and a signed 32-bit length; a null pointer is an empty text. In every
// comparison the shorter text counts as extended with blanks. A comparison returns 0 when the
// texts are equal, otherwise ±k with k the 1-based position of the first difference, + when
// the first text's byte (or its extending blank) is the greater, bytes compared unsigned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/qevhost.h"

// Status of wztxxlt for a table number outside 0..4.
constexpr uint32_t WZ_BAD_TABLE = 0x8000200Au;

// Memory: call-throughs to an allocator object's own routines.
void* vmalcp_handler(AllocatorObject* object, size_t bytes, int32_t flags);
void* vmalloc_handler(AllocatorObject* object, size_t bytes, int32_t flags);
void vmfree_handler(AllocatorObject* object, void* block, long size, int32_t mode);

// Numbers.
void vzfdl(double value, double* destination, int32_t n);
// 1 when x is a host missing value (its 16 most significant bits all ones), else 0. Inline:
// the passes over the data test every value.
inline int32_t wzmis(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits >> 48) == 0xFFFFu ? 1 : 0;
}
int32_t wzmisn(const double* p, int32_t n);
int32_t wzbcoff(const void* a, const void* b, int32_t length, int32_t offset);

// Texts.
int32_t wzstlen(const char* s);
int32_t wzstrip(const char* s, int32_t length);
int32_t wzstmov(const char* source, int32_t sourceLength, char* target, int32_t targetLength);
int32_t wzstcom(const char* a, int32_t aLength, const char* b, int32_t bLength);
int32_t wzstcmn(const char* a, int32_t aLength, const char* b, int32_t bLength);
int32_t wzstndx(const char* s, int32_t sLength, const char* sub, int32_t subLength);
int32_t wzstpos(const char* s, int32_t length, int32_t byte);
int32_t wzstver(const char* s, int32_t length, const char* set, int32_t setLength);
int32_t wzstopt(const char* s, int32_t length, const char* set, int32_t setLength,
                int32_t defaultByte);
void wzstjls(char* s, int32_t length, char mode, int32_t* textLength, int32_t* offset);
int32_t wzstjus(char* s, int32_t length, char mode);
int32_t vzatl(int32_t byte, const char* text, int32_t n, const char** next);
uint32_t wztxxlt(int32_t table, const char* source, char* target, int32_t length);
void wzsttbl(char* buffer, int32_t length, const unsigned char* table);

// Name lists built by the host's syntax processor.
int32_t zgetnmr(const HostNameChunk* list, int32_t i, const char** text, int32_t* length);
int32_t zgetnma(const HostNameChunk* list, char* target, int32_t width);
