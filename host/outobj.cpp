// The output-object dispatcher and the attribute fillers.
#include "host/outobj.h"

namespace {

// The entry of `method` in the class's own table, or null.
const OutMethodEntry* findMethod(const OutClass* c, int32_t method) {
    if (!c->buckets) return nullptr;
    const OutMethodEntry* e = c->buckets[static_cast<uint32_t>(method) & c->bucketMask];
    for (; e; e = e->next)
        if (e->number == static_cast<uint32_t>(method)) return e;
    return nullptr;
}

}  // namespace

// Finds the method in the object's class or in the nearest parent class that has it and calls
// its descriptor's routine with the entry's data and the descriptor's value.
int32_t wobmth(void* object, const OutClass* outClass, int32_t method, int32_t count,
               OutAttr* records) {
    if (!object) return OUT_WRONG_OBJECT;
    const OutClass* c = outClass ? outClass : static_cast<OutObjectHeader*>(object)->outClass;
    for (; c; c = c->parent) {
        const OutMethodEntry* e = findMethod(c, method);
        if (e && e->descriptor && e->descriptor->routine)
            return e->descriptor->routine(object, e->data, e->descriptor->value, count, records);
    }
    return OUT_UNKNOWN_METHOD;
}

// Calls the class's own handler with the value that means "end of the group", no records.
int32_t endGroup(void* object) {
    if (!object) return OUT_WRONG_OBJECT;
    const OutClass* c = static_cast<OutObjectHeader*>(object)->outClass;
    if (!c || !c->ownHandler || !c->ownHandler->routine) return OUT_UNKNOWN_METHOD;
    return c->ownHandler->routine(object, c->ownData, OUT_HANDLER_END_GROUP, 0, nullptr);
}

void outAttrChar(OutAttr& a, uint16_t key, char value) {
    a.key = key;
    a.type = OAT_CHAR;
    a.value.ch = value;
}

void outAttrInt(OutAttr& a, uint16_t key, int32_t value) {
    a.key = key;
    a.type = OAT_INT;
    a.value.i = value;
}

void outAttrDouble(OutAttr& a, uint16_t key, double value) {
    a.key = key;
    a.type = OAT_DOUBLE;
    a.value.d = value;
}

void outAttrArray(OutAttr& a, uint16_t key, uint16_t type, const void* address) {
    a.key = key;
    a.type = type;
    a.value.address = address;
}

void outAttrObject(OutAttr& a, uint16_t key, void* object) {
    a.key = key;
    a.type = OAT_OBJECT;
    a.value.object = object;
}

void outAttrBool(OutAttr& a, uint16_t key, bool value) {
    a.key = key;
    a.type = OAT_BOOL;
    a.value.boolean.flag = value ? 1 : 0;
}

void outAttrBound(OutAttr& a, uint16_t key, const void* address) {
    a.key = key;
    a.type = OAT_BOUND;
    a.value.address = address;
}

void outAttrCounted(OutAttr& a, uint16_t key, const char* text, uint16_t length) {
    a.key = key;
    a.type = OAT_COUNTED;
    a.value.counted.length = length;
    a.value.counted.text = text;
}

void outAttrText(OutAttr& a, uint16_t key, const TextHandle* text) {
    a.key = key;
    a.type = OAT_TEXT;
    a.value.textHandle = text;
}

void outAttrTextAddress(OutAttr& a, uint16_t key, const TextHandle* const* text) {
    a.key = key;
    a.type = OAT_TEXT_ADDRESS;
    a.value.textHandleAddress = text;
}
