// BY groups: the BY variables of a data set, the order check, and the routines that move from
// group to group and read the observations of the current group. The order is checked as the
// groups are read, so the groups before a break are analysed and the break is reported with
// the line of the observation that is out of order.
#include <algorithm>

#include "qev/datasets/datasets.h"
#include "qev/datasets/number_format.h"
#include "qev/datasets/store.h"
#include "qev/output/output.h"
#include "qev/runtime/runtime.h"

namespace qev {

namespace {

constexpr int MSG_NOT_SORTED = 4;
constexpr int MSG_NO_BY_VARIABLE = 33;

// The order of one value against another (-1 below, 0 equal, 1 above): a missing value sorts
// below every number, missing values by kind (a larger kind lower); character values compare
// bytewise as if blank-padded to the same length.
int compareValues(const Variable& va, int64_t a, const Variable& vb, int64_t b) {
    if (va.numeric) {
        double x = va.numbers[static_cast<size_t>(a)];
        double y = vb.numbers[static_cast<size_t>(b)];
        bool mx = isMissing(x), my = isMissing(y);
        if (mx && my) {
            int kx = missingKind(x), ky = missingKind(y);
            return kx == ky ? 0 : kx > ky ? -1 : 1;
        }
        if (mx || my) return mx ? -1 : 1;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    std::string_view s = characterValue(va, a);
    std::string_view t = characterValue(vb, b);
    size_t n = std::max(s.size(), t.size());
    for (size_t i = 0; i < n; i++) {
        unsigned char c = i < s.size() ? static_cast<unsigned char>(s[i]) : ' ';
        unsigned char d = i < t.size() ? static_cast<unsigned char>(t[i]) : ' ';
        if (c != d) return c < d ? -1 : 1;
    }
    return 0;
}

// The BY order of row a against row b of one data set.
int byOrder(const DataSet& ds, int64_t a, int64_t b) {
    for (const ByKey& k : ds.byKeys) {
        const Variable& v = ds.variables[static_cast<size_t>(k.variable)];
        int c = compareValues(v, a, v, b);
        if (c) return k.descending ? -c : c;
    }
    return 0;
}

// The end of the group that starts at `start`: the run of rows with equal BY values.
int64_t groupEndFrom(const DataSet& ds, int64_t start) {
    if (ds.byKeys.empty()) return ds.rows;
    int64_t end = start + 1;
    while (end < ds.rows && byOrder(ds, end - 1, end) == 0) end++;
    return std::min(end, ds.rows);
}

void setGroup(DataSet* ds, int64_t start, int64_t end) {
    ds->groupStart = start;
    ds->groupEnd = end;
    ds->groupNext = start;
}

// Rewinds to the first BY group ('F') or to the first observation of the current one ('B').
int32_t hostXbyrwnd(DataSet* ds, char where) {
    if (!ds || ds->output) return 1;
    if (where == 'F') {
        ds->groupActive = false;
        setGroup(ds, 0, 0);
        return 0;
    }
    if (where == 'B') {
        // Before the first xbynext the current group is the first one.
        if (!ds->groupActive) setGroup(ds, 0, ds->rows ? groupEndFrom(*ds, 0) : 0);
        ds->groupNext = ds->groupStart;
        return 0;
    }
    return 2;
}

// The widest text of a number in the BY line when the formatted texts of two neighbouring
// groups are the same: the shortest text that reads back as the value.
constexpr int kExactNumberWidth = 32;

// The BY line of the group that starts at a row: each BY variable's name and formatted value,
// or with `exact` each number in the shortest text that gives its value back.
std::string byLineAt(const DataSet& ds, int64_t row, bool exact) {
    std::string line;
    for (const ByKey& k : ds.byKeys) {
        const Variable& v = ds.variables[static_cast<size_t>(k.variable)];
        std::string value = exact && v.numeric
                                ? formatDefaultNumber(v.numbers[static_cast<size_t>(row)], kExactNumberWidth)
                                : formattedValue(v, row);
        size_t end = value.find_last_not_of(' ');
        value = end == std::string::npos ? "" : value.substr(0, end + 1);
        size_t begin = value.find_first_not_of(' ');
        if (begin != std::string::npos) value = value.substr(begin);
        if (!line.empty()) line += ' ';
        line += v.name + "=" + value;
    }
    return line;
}

// The BY values of the group that starts at a row.
std::vector<ByValue> byValuesAt(const DataSet& ds, int64_t row) {
    std::vector<ByValue> values;
    for (const ByKey& k : ds.byKeys) {
        const Variable& v = ds.variables[static_cast<size_t>(k.variable)];
        ByValue b;
        b.name = v.name;
        b.numeric = v.numeric;
        if (v.numeric) b.number = v.numbers[static_cast<size_t>(row)];
        else b.text = std::string(characterValue(v, row));
        values.push_back(std::move(b));
    }
    return values;
}

// Starts the printed output of the group [start, end): a group of its own in every renderer,
// under its BY line. Where that line reads the same as the line of the group before or after
// it, the numbers are shown in full so that the two can be told apart.
void beginGroupOutput(const DataSet& ds, int64_t start, int64_t end) {
    std::string line = byLineAt(ds, start, false);
    bool sameText = (start > 0 && byLineAt(ds, start - 1, false) == line) ||
                    (end < ds.rows && byLineAt(ds, end, false) == line);
    beginByGroup(sameText ? byLineAt(ds, start, true) : line, byValuesAt(ds, start));
}

// Moves to the next BY group: nonzero while one remains. Without BY variables the whole data
// set is one group. Data out of BY order end the groups with an error.
int32_t hostXbynext(DataSet* ds) {
    if (!ds || ds->output || ds->failed) return 0;
    if (ds->byKeys.empty()) {
        if (ds->groupActive) return 0;
        ds->groupActive = true;
        setGroup(ds, 0, ds->rows);
        return 1;
    }
    int64_t start = ds->groupActive ? ds->groupEnd : 0;
    if (start >= ds->rows) {
        setGroup(ds, ds->rows, ds->rows);
        endByGroups();
        return 0;
    }
    if (start > 0 && !ds->notSorted && byOrder(*ds, start - 1, start) > 0) {
        logHostMessage(MSG_NOT_SORTED,
                       {ds->displayName, std::to_string(ds->rowLines[static_cast<size_t>(start)])});
        ds->failed = true;
        setGroup(ds, ds->rows, ds->rows);
        endByGroups();
        return 0;
    }
    ds->groupActive = true;
    setGroup(ds, start, groupEndFrom(*ds, start));
    beginGroupOutput(*ds, ds->groupStart, ds->groupEnd);
    return 1;
}

// Reads the next observation of the current group: 1 read, 0 at the end of the group.
int32_t hostXybyget(DataSet* ds) {
    if (!ds || ds->output || ds->groupNext >= ds->groupEnd) return 0;
    ds->current = ds->groupNext++;
    return 1;
}

// Gives a second data set (INEST=) the BY variables of the first, by name: 0 done, 2 when one
// of them is missing from the second data set or has another type there, 1 for a bad handle.
int32_t hostXbylist(DataSet* ds, DataSet* other) {
    if (!ds || !other || other->output) return 1;
    std::vector<ByKey> keys;
    for (const ByKey& k : ds->byKeys) {
        const Variable& v = ds->variables[static_cast<size_t>(k.variable)];
        int index = findVariable(*other, v.name);
        if (index < 0 || other->variables[static_cast<size_t>(index)].numeric != v.numeric) return 2;
        keys.push_back(ByKey{index, k.descending});
    }
    other->byKeys = keys;
    other->notSorted = true;
    other->groupActive = false;
    return 0;
}

// Positions the second data set on the group whose BY values equal those of the first data
// set's current group: 0 positioned, 1 when it has no such group, 2 when the BY variables of
// the two do not match (xbylist was not called), 3 for a bad handle.
int32_t hostXbysync(DataSet* ds, DataSet* other) {
    if (!ds || !other || ds->output || other->output) return 3;
    other->groupActive = true;
    if (ds->byKeys.empty() || !ds->groupActive) {
        setGroup(other, 0, other->rows);
        return 0;
    }
    if (other->byKeys.size() != ds->byKeys.size()) return 2;
    for (int64_t r = 0; r < other->rows; r++) {
        bool same = true;
        for (size_t k = 0; k < ds->byKeys.size() && same; k++) {
            const Variable& a = ds->variables[static_cast<size_t>(ds->byKeys[k].variable)];
            const Variable& b = other->variables[static_cast<size_t>(other->byKeys[k].variable)];
            same = compareValues(a, ds->groupStart, b, r) == 0;
        }
        if (same) {
            setGroup(other, r, groupEndFrom(*other, r));
            return 0;
        }
    }
    setGroup(other, other->rows, other->rows);
    return 1;
}

// Reads across BY groups: xopnt goes back to the first observation, xoget reads the next one
// (1 read, 0 at the end of the data set).
int32_t hostXopnt(DataSet* ds) {
    if (!ds || ds->output) return 1;
    ds->nextAcross = 0;
    return 0;
}

// The first position and the number of observations of the current BY group ('B': the group
// xbyrwnd 'B' rewinds to) or of the whole data set ('A').
int32_t hostXbyobs(DataSet* ds, char where, int64_t* first, int64_t* count) {
    if (!ds || ds->output || !first || !count || (where != 'A' && where != 'B')) return 1;
    if (where == 'A') {
        *first = 0;
        *count = ds->rows;
        return 0;
    }
    int64_t start = ds->groupActive ? ds->groupStart : 0;
    int64_t end = ds->groupActive ? ds->groupEnd : (ds->rows ? groupEndFrom(*ds, 0) : 0);
    *first = start;
    *count = end - start;
    return 0;
}

int32_t hostXoget(DataSet* ds) {
    if (!ds || ds->output || ds->nextAcross >= ds->rows) return 0;
    ds->current = ds->nextAcross++;
    return 1;
}

}  // namespace

std::string setByVariables(DataSet* ds, const std::vector<ByVariableSpec>& byVariables,
                           bool notSorted) {
    if (!ds) return hostMessageText(MSG_NO_BY_VARIABLE, {"", ""});
    std::vector<ByKey> keys;
    for (const ByVariableSpec& spec : byVariables) {
        int index = findVariable(*ds, spec.name);
        if (index < 0) return hostMessageText(MSG_NO_BY_VARIABLE, {spec.name, ds->displayName});
        keys.push_back(ByKey{index, spec.descending});
    }
    ds->byKeys = keys;
    ds->notSorted = notSorted;
    ds->groupActive = false;
    ds->failed = false;
    setGroup(ds, 0, 0);
    return "";
}

void fillByGroupRoutines(HostVector& v) {
    v.xbyrwnd = hostXbyrwnd;
    v.xbynext = hostXbynext;
    v.xybyget = hostXybyget;
    v.xopnt = hostXopnt;
    v.xoget = hostXoget;
    v.xbyobs = hostXbyobs;
    v.xbylist = hostXbylist;
    v.xbysync = hostXbysync;
}

}  // namespace qev
