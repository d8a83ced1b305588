// Catalogue objects. An object is found by its type and its name (without case); opening for
// reading finds an existing object (CATALOG_NOT_FOUND otherwise) and reads its records in
// order (CATALOG_END after the last); opening for writing starts the object afresh, and the
// records written replace the old object when it is closed.
#include "qev/catalog/catalog.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct CatalogRecord {
    int32_t kind;
    std::vector<unsigned char> bytes;
};

constexpr int32_t CATALOG_BAD_CALL = static_cast<int32_t>(0x8001C001u);
constexpr int32_t CATALOG_RECORD_TOO_LONG = static_cast<int32_t>(0x8001C002u);
constexpr int32_t YIELD_FREQUENCY = 100;   // information item 1

}  // namespace

struct CatalogObject {
    std::string key;
    int32_t mode;
    int32_t recordLength;
    size_t next;                            // reading: the next record
    std::vector<CatalogRecord> written;     // writing: the records so far
};

namespace qev {

namespace {

std::map<std::string, std::vector<CatalogRecord>> store;

std::string objectKey(const CatalogDesc& d) {
    std::string type(d.type, 8), name(d.name ? d.name : "", d.name ? static_cast<size_t>(std::max(d.nameLength, 0)) : 0);
    while (!type.empty() && type.back() == ' ') type.pop_back();
    while (!name.empty() && name.back() == ' ') name.pop_back();
    std::string key = type + "." + name;
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

int32_t hostXhoopen(CatalogObject** object, const CatalogDesc* desc) {
    if (!object || !desc || (desc->mode != 1 && desc->mode != 2) || desc->nameLength <= 0 ||
        desc->nameLength > 32)
        return CATALOG_BAD_CALL;
    *object = nullptr;
    std::string key = objectKey(*desc);
    if (desc->mode == 1 && !store.count(key)) return static_cast<int32_t>(CATALOG_NOT_FOUND);
    *object = new CatalogObject{key, desc->mode, desc->recordLength, 0, {}};
    return 0;
}

int32_t hostXhoread(CatalogObject* o, void* buffer, int32_t length, int32_t* kind) {
    if (!o || o->mode != 1 || !buffer || length < 0) return CATALOG_BAD_CALL;
    auto it = store.find(o->key);
    if (it == store.end() || o->next >= it->second.size()) return static_cast<int32_t>(CATALOG_END);
    const CatalogRecord& r = it->second[o->next++];
    std::memset(buffer, 0, static_cast<size_t>(length));
    std::memcpy(buffer, r.bytes.data(), std::min(r.bytes.size(), static_cast<size_t>(length)));
    if (kind) *kind = r.kind;
    return 0;
}

int32_t hostXhowrit(CatalogObject* o, const void* buffer, int32_t length, int32_t kind) {
    if (!o || o->mode != 2 || !buffer || length < 0) return CATALOG_BAD_CALL;
    if (o->recordLength > 0 && length > o->recordLength) return CATALOG_RECORD_TOO_LONG;
    const unsigned char* b = static_cast<const unsigned char*>(buffer);
    o->written.push_back({kind, {b, b + length}});
    return 0;
}

int32_t hostXhoclos(CatalogObject* o) {
    if (!o) return CATALOG_BAD_CALL;
    if (o->mode == 2) store[o->key] = std::move(o->written);
    delete o;
    return 0;
}

int32_t hostXhcinfo(int32_t item) { return item == 1 ? YIELD_FREQUENCY : 0; }

}  // namespace

void clearCatalog() { store.clear(); }

void fillCatalog(HostVector& v) {
    v.xhoopen = hostXhoopen;
    v.xhoread = hostXhoread;
    v.xhowrit = hostXhowrit;
    v.xhoclos = hostXhoclos;
    v.xhcinfo = hostXhcinfo;
}

}  // namespace qev
