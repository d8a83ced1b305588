// Libraries, data-set names and the data sets open in a run.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "qev/datasets/datasets.h"
#include "qev/datasets/store.h"

namespace qev {

namespace {

constexpr int MSG_LIBRARY_NOT_ASSIGNED = 31;
constexpr int MSG_NO_DIRECTORY = 35;
constexpr int MSG_NO_INPUT = 36;
constexpr int MSG_BAD_NAME = 37;

const char* const kDefaultLibrary = "WORK";

// Keys are folded by upperName on both store and lookup, so a library assigned as "in" is found as
// "IN".
std::map<std::string, std::string> libraries;   // upper-case name → directory
std::string defaultInput;
// Owns each registered set; callers hold raw pointers that stay good until closeDataSet or
// closeRunDataSets. Growth of the vector moves the unique_ptrs, not the sets they point to.
std::vector<std::unique_ptr<DataSet>> openSets;

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Accepts 1 to 32 characters with no leading digit. Since dots and slashes fail, an unquoted name
// cannot reach outside its library's directory.
bool plainName(const std::string& s) {
    if (s.empty() || s.size() > 32 || (s[0] >= '0' && s[0] <= '9')) return false;
    return std::all_of(s.begin(), s.end(), isNameChar);
}

bool directoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// "a/sales.CSV" gives "a/sales.schema.json", while "sales.txt" keeps its ending and gives
// "sales.txt.schema.json".
std::string schemaPathFor(const std::string& csvPath) {
    std::string stem = csvPath;
    if (stem.size() > 4 && upperName(stem.substr(stem.size() - 4)) == ".CSV") stem.resize(stem.size() - 4);
    return stem + ".schema.json";
}

}  // namespace

// An empty result means success, otherwise it is the message text. The directory is stored as
// given, so a relative one is resolved again at each later use; a repeated name replaces the
// earlier directory.
std::string setLibrary(const std::string& name, const std::string& directory) {
    if (!plainName(name)) return hostMessageText(MSG_BAD_NAME, {name});
    if (!directoryExists(directory)) return hostMessageText(MSG_NO_DIRECTORY, {name, directory});
    libraries[upperName(name)] = directory;
    return "";
}

void clearLibraries() { libraries.clear(); }

bool locateDataSet(const std::string& writtenName, DataSetLocation& where, std::string& error) {
    std::string name = trimmed(writtenName);
    // The length test keeps a lone quote from serving as both opening and closing quote.
    if (name.size() >= 2 && (name[0] == '\'' || name[0] == '"') && name.back() == name[0]) {
        std::string path = name.substr(1, name.size() - 2);
        if (path.empty()) {
            error = hostMessageText(MSG_BAD_NAME, {writtenName});
            return false;
        }
        // The path as written wins over the one with ".csv" added; when neither exists it stays as
        // written, which lets a new file be named.
        if (!regularFileExists(path) && regularFileExists(path + ".csv")) path += ".csv";
        where.displayName = path;
        where.csvPath = path;
        where.schemaPath = schemaPathFor(path);
        return true;
    }
    // The split is at the first dot: "A.B.C" gives library "A" and member "B.C", which plainName
    // then rejects.
    size_t dot = name.find('.');
    std::string library = dot == std::string::npos ? kDefaultLibrary : name.substr(0, dot);
    std::string member = dot == std::string::npos ? name : name.substr(dot + 1);
    if (!plainName(library) || !plainName(member)) {
        error = hostMessageText(MSG_BAD_NAME, {writtenName});
        return false;
    }
    std::string directory;
    // The map is asked first, so an assigned WORK overrides the fallback to the current directory.
    auto it = libraries.find(upperName(library));
    if (it != libraries.end()) {
        directory = it->second;
    } else if (upperName(library) == kDefaultLibrary) {
        directory = ".";
    } else {
        error = hostMessageText(MSG_LIBRARY_NOT_ASSIGNED, {upperName(library)});
        return false;
    }
    // Names match without case: the member's file is the one as written, else the first
    // whose name matches it without case; a new file takes the name as written.
    std::string file = member;
    if (!regularFileExists(directory + "/" + member + ".csv")) {
        std::string wanted = upperName(member + ".csv");
        if (DIR* d = ::opendir(directory.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                std::string entry = e->d_name;
                if (upperName(entry) == wanted && regularFileExists(directory + "/" + entry)) {
                    // The match with `wanted` guarantees a four-character ".csv" ending in some
                    // case. The paths below add a lower-case ".csv" to this stem.
                    file = entry.substr(0, entry.size() - 4);
                    break;
                }
            }
            ::closedir(d);
        }
    }
    where.displayName = upperName(library) + "." + upperName(member);
    where.csvPath = directory + "/" + file + ".csv";
    where.schemaPath = directory + "/" + file + ".schema.json";
    // True means only that the name was resolved; the file itself may not exist.
    return true;
}

DataSet* registerDataSet(std::unique_ptr<DataSet> ds) {
    openSets.push_back(std::move(ds));
    return openSets.back().get();
}

// Null comes with `error` set by the failed lookup or passed on to the reader; only a set that was
// read is registered.
DataSet* openInputDataSet(const std::string& writtenName, std::string& error) {
    DataSetLocation where;
    if (!locateDataSet(writtenName, where, error)) return nullptr;
    std::unique_ptr<DataSet> ds = readCsvDataSet(where.displayName, where.csvPath, where.schemaPath, error);
    return ds ? registerDataSet(std::move(ds)) : nullptr;
}

void setDefaultInput(const std::string& writtenName) { defaultInput = writtenName; }

const std::string& defaultInputName() { return defaultInput; }

DataSet* openDefaultInput(std::string& error) {
    if (trimmed(defaultInput).empty()) {
        error = hostMessageText(MSG_NO_INPUT, {});
        return nullptr;
    }
    return openInputDataSet(defaultInput, error);
}

// The pointer is only compared until it is found, so null or an unregistered set does nothing.
void closeDataSet(DataSet* ds) {
    auto it = std::find_if(openSets.begin(), openSets.end(),
                           [ds](const std::unique_ptr<DataSet>& p) { return p.get() == ds; });
    if (it == openSets.end()) return;
    // Must precede the erase, which destroys the set that discardOutputFiles works on.
    if ((*it)->output && !(*it)->committed) discardOutputFiles(ds);
    openSets.erase(it);
}

// Outputs not yet committed lose their files here, so commitRunOutputDataSets has to run first;
// its writers also hold raw pointers to these sets.
void closeRunDataSets() {
    for (auto& ds : openSets)
        if (ds->output && !ds->committed) discardOutputFiles(ds.get());
    openSets.clear();
}

int openDataSetCount() { return static_cast<int>(openSets.size()); }

bool dataSetFailed(const DataSet* ds) { return ds && ds->failed; }

// Sees only sets still open, so ask before closeRunDataSets empties the list.
bool anyRunDataSetFailed() {
    for (const auto& ds : openSets)
        if (ds->failed) return true;
    return false;
}

int64_t observationCount(const DataSet* ds) { return ds ? ds->rows : 0; }

int variableCount(const DataSet* ds) { return ds ? static_cast<int>(ds->variables.size()) : 0; }

}  // namespace qev
