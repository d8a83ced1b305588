// The host's sort product. wzsrini reads the option and key lists, marks the options the
// product takes on and keeps the keys; wzsrsor pulls every record through the input routine,
// sorts copies of them stably by the keys, and pushes them through the output routine. The
// system option HOSTSORT=NO makes the product decline every sort, so that callers sort
// themselves. SORTSEQ and TECHNIQUE are never taken on: the product has no collating tables
// and one technique.
#include "qev/sort/hostsort.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <vector>

#include "qev/options/options.h"

namespace qev {

namespace {

struct HostSortJob {
    std::vector<HostSortKey> keys;
    int32_t recordLength;
    bool nodupkey, noduprec;
};

std::set<std::string> refusals;
HostSortStatistics statistics;
std::string product = "QEVSORT";

std::string optionName(const HostSortOption& o) {
    std::string name(o.name ? o.name : "", o.name ? static_cast<size_t>(std::max(o.nameLength, 0)) : 0);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

bool hostSortDeclined() {
    std::string v = systemOption("HOSTSORT");
    for (char& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return v == "NO" || v == "0" || v == "NONE";
}

int32_t hostWzsrini(void** handle, HostSortOptionList* options, const HostSortKeyList* keys,
                    int64_t, int32_t recordLength) {
    if (!handle || !keys || keys->count <= 0 || !keys->keys || recordLength <= 0) return 8194;
    *handle = nullptr;
    statistics.offered++;
    if (hostSortDeclined()) {
        statistics.declined++;
        return static_cast<int32_t>(HOST_SORT_INTERNAL);
    }
    HostSortJob* job = new HostSortJob{{keys->keys, keys->keys + keys->count}, recordLength, false, false};
    for (const HostSortKey& k : job->keys) {
        if (k.length <= 0 || k.position < 1 || k.position - 1 + k.length > recordLength ||
            (k.character == 0 && k.length != 8)) {
            delete job;
            return 8194;
        }
    }
    if (options) {
        for (int32_t i = 0; i < options->count; i++) {
            HostSortOption& o = options->entries[i];
            std::string name = optionName(o);
            o.accepted[0] = 0;
            if (name == "SORTSEQ" || name == "TECHNIQUE" || name == "BLOCK" || refusals.count(name)) continue;
            o.accepted[0] = 1;
            if (name == "NODUPKEY") job->nodupkey = true;
            if (name == "NODUPREC") job->noduprec = true;
            if (name == "MODIFY") o.valueLength = 0;  // the record starts the host's record
        }
    }
    *handle = job;
    return 0;
}

// Writes the record's keys as bytes whose unsigned order is the sort order: doubles in their
// comparable form, character bytes as they are, each descending key complemented.
void comparableKey(const HostSortJob& job, const unsigned char* record, unsigned char* key) {
    for (const HostSortKey& k : job.keys) {
        const unsigned char* field = record + k.position - 1;
        if (k.character == 0) comparableDouble(field, key);
        else std::memcpy(key, field, static_cast<size_t>(k.length));
        if (k.descending)
            for (int32_t i = 0; i < k.length; i++) key[i] = static_cast<unsigned char>(~key[i]);
        key += k.length;
    }
}

int32_t hostWzsrsor(void* handle, HostSortInput in, void* inContext, HostSortOutput out, void* outContext) {
    HostSortJob* job = static_cast<HostSortJob*>(handle);
    if (!job || !in || !out) return 8194;
    statistics.sorted++;
    const size_t length = static_cast<size_t>(job->recordLength);
    size_t keyLength = 0;
    for (const HostSortKey& k : job->keys) keyLength += static_cast<size_t>(k.length);
    // Each entry: the comparable key, then the record.
    const size_t entry = keyLength + length;
    std::vector<unsigned char> bytes;
    for (;;) {
        void* record = nullptr;
        int32_t status = in(inContext, &record);
        if (static_cast<uint32_t>(status) == HOST_SORT_END_OF_INPUT) break;
        if (status != 0) return status;
        if (!record) return 8194;
        size_t at = bytes.size();
        bytes.resize(at + entry);
        comparableKey(*job, static_cast<const unsigned char*>(record), bytes.data() + at);
        std::memcpy(bytes.data() + at + keyLength, record, length);
    }
    size_t n = bytes.size() / entry;
    std::vector<const unsigned char*> order(n);
    for (size_t i = 0; i < n; i++) order[i] = bytes.data() + i * entry;
    std::stable_sort(order.begin(), order.end(), [keyLength](const unsigned char* a, const unsigned char* b) {
        return std::memcmp(a, b, keyLength) < 0;
    });
    const unsigned char* last = nullptr;
    for (const unsigned char* r : order) {
        if (last && job->nodupkey && std::memcmp(last, r, keyLength) == 0) continue;
        if (last && job->noduprec && std::memcmp(last + keyLength, r + keyLength, length) == 0) continue;
        int32_t status = out(outContext, r + keyLength);
        if (status != 0) return status;
        last = r;
    }
    return 0;
}

int32_t hostWzsrter(void* handle) {
    delete static_cast<HostSortJob*>(handle);
    return 0;
}

int32_t hostWrgtsub(char* name, int32_t capacity) {
    if (!name || capacity <= 0) return 0;
    int32_t n = std::min<int32_t>(capacity, static_cast<int32_t>(product.size()));
    std::memcpy(name, product.data(), static_cast<size_t>(n));
    return n;
}

int32_t hostWrmksub(const char* name, int32_t length) {
    if (!name || length <= 0) return 1;
    product.assign(name, static_cast<size_t>(length));
    while (!product.empty() && product.back() == ' ') product.pop_back();
    return 0;
}

}  // namespace

void comparableDouble(const void* source, void* target) {
    uint64_t bits;
    std::memcpy(&bits, source, 8);
    unsigned char out[8];
    if ((bits >> 48) == 0xFFFFu) {
        // Missing: below every number (whose forms begin at 0x000F or above), ranked by kind.
        int kind = static_cast<int8_t>(static_cast<uint8_t>(bits >> 40));
        bool known = kind == 1 || kind == 0 || (kind <= -1 && kind >= -26);
        out[0] = 0;
        out[1] = known ? 0 : 1;
        out[2] = known ? static_cast<unsigned char>(kind == 1 ? 0 : kind == 0 ? 1 : 1 - kind)
                       : static_cast<unsigned char>(bits >> 40);
        for (int i = 3; i < 8; i++) out[i] = static_cast<unsigned char>(bits >> (8 * (7 - i)));
    } else {
        bits = (bits >> 63) ? ~bits : bits | 0x8000000000000000ull;
        for (int i = 0; i < 8; i++) out[i] = static_cast<unsigned char>(bits >> (8 * (7 - i)));
    }
    std::memcpy(target, out, 8);
}

void setHostSortRefusals(const std::string& names) {
    refusals.clear();
    std::istringstream in(names);
    for (std::string name; in >> name;) refusals.insert(name);
}

const HostSortStatistics& hostSortStatistics() { return statistics; }

void fillHostSort(HostVector& v) {
    v.wzsrini = hostWzsrini;
    v.wzsrsor = hostWzsrsor;
    v.wzsrter = hostWzsrter;
    v.wrgtsub = hostWrgtsub;
    v.wrmksub = hostWrmksub;
    v.wzcsdbl = comparableDouble;
}

}  // namespace qev
