// The module's side of the output objects: the method dispatcher that walks an object's class
// chain, the call that closes a group, factoid, equation or title object, and small fillers of
// attribute records so that printing code reads as a list of keys and values.
#pragma once

#include <cstdint>

#include "host/qevhost.h"

// Calls method `method` of `object` with `count` attribute records; `outClass` null means the
// object's own class. Returns the method's result, or OUT_UNKNOWN_METHOD when no class of the
// chain has the method.
int32_t wobmth(void* object, const OutClass* outClass, int32_t method, int32_t count,
               OutAttr* records);

// Closes a group, factoid, equation or title object through its class's own handler.
int32_t endGroup(void* object);

// Attribute fillers: each writes the key, the type and the bytes of the value that its type
// uses, and leaves every other byte of the record as it was.
void outAttrChar(OutAttr& a, uint16_t key, char value);                        // type 1
void outAttrInt(OutAttr& a, uint16_t key, int32_t value);                      // type 3
void outAttrDouble(OutAttr& a, uint16_t key, double value);                    // type 5
void outAttrArray(OutAttr& a, uint16_t key, uint16_t type, const void* address); // 6, 7, 9, 11
void outAttrObject(OutAttr& a, uint16_t key, void* object);                    // type 12
void outAttrBool(OutAttr& a, uint16_t key, bool value);                        // type 13
void outAttrBound(OutAttr& a, uint16_t key, const void* address);              // type 17
void outAttrCounted(OutAttr& a, uint16_t key, const char* text, uint16_t length);  // type 20
void outAttrText(OutAttr& a, uint16_t key, const TextHandle* text);            // type 66
void outAttrTextAddress(OutAttr& a, uint16_t key, const TextHandle* const* text);  // type 67

// The object handle that a method wrote into a handle-out record.
inline void* outAttrHandle(const OutAttr& a) { return a.value.object; }
