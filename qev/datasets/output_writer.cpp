// Output data sets. Rows are written as they come to a temporary file beside the target; the
// commit adds the schema file the same way and renames both into place, so a data set is
// replaced only when it has been written whole. Numbers are written with 17 significant
// digits, missing values as ".", "._" or ".A" to ".Z".
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "qev/datasets/datasets.h"
#include "qev/datasets/store.h"
#include "qev/runtime/runtime.h"
#include "qev/temporaries/temporaries.h"
#include "qev/text/utf8.h"

namespace qev {

namespace {

constexpr int MSG_CANNOT_WRITE = 10;
constexpr int MSG_DUPLICATE = 38;
constexpr int MSG_AFTER_FIRST_ROW = 39;
constexpr int MSG_BAD_VARIABLE = 40;
constexpr int MSG_BAD_FORMAT = 34;
constexpr size_t kWriteBuffer = 1 << 20;

// Keeps the first failure of a data set: `reason` names the file and gives the system's reason.
bool fail(DataSet* ds, std::string& error, const std::string& reason) {
    if (ds->writeError.empty()) ds->writeError = reason;
    ds->writeFailed = true;
    error = hostMessageText(MSG_CANNOT_WRITE, {ds->displayName, ds->writeError});
    return false;
}

void appendCsvText(std::string& out, std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                 (!text.empty() && (text.front() == ' ' || text.front() == '\t'));
    if (!quote) {
        out.append(text);
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void appendCsvNumber(std::string& out, double x) {
    if (isMissing(x) || !std::isfinite(x)) {  // a data set holds no NaN or infinity
        out += isMissing(x) ? missingText(x) : ".";
        return;
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 17);
    out.append(buf, r.ptr);
}

void clearRow(DataSet* ds) {
    std::fill(ds->rowNumbers.begin(), ds->rowNumbers.end(), missingValue());
    for (std::string& t : ds->rowTexts) t.clear();
}

bool writeText(DataSet* ds, const std::string& text, std::string& error) {
    if (std::fwrite(text.data(), 1, text.size(), ds->csvTemp.file) != text.size())
        return fail(ds, error, ds->path + ": " + std::strerror(errno));
    return true;
}

// Creates the temporary CSV file and writes its header, at the first row or at the commit.
bool startFile(DataSet* ds, std::string& error) {
    if (ds->csvTemp.file) return true;
    // A data set replaces only a file: a device, a pipe or a folder at its path stays as it is.
    struct stat st {};
    for (const std::string* target : {&ds->path, &ds->schemaPath})
        if (::stat(target->c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return fail(ds, error, *target + ": " + (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file"));
    if (!createTemporaryFile(ds->path, &ds->csvTemp)) return fail(ds, error, ds->path + ": " + std::strerror(errno));
    std::setvbuf(ds->csvTemp.file, nullptr, _IOFBF, kWriteBuffer);
    std::string header;
    for (size_t i = 0; i < ds->variables.size(); i++) {
        if (i) header += ',';
        appendCsvText(header, ds->variables[i].name);
    }
    header += '\n';
    return writeText(ds, header, error);
}

// The schema file is JSON, so its texts are valid UTF-8; the CSV keeps the bytes as they are,
// and the reader matches a mended name to its column.
std::string schemaText(const DataSet& ds) {
    nlohmann::json schema = nlohmann::json::object();
    if (!ds.label.empty()) schema["title"] = validUtf8(ds.label);
    if (!ds.type.empty()) schema["type"] = validUtf8(ds.type);
    nlohmann::json fields = nlohmann::json::array();
    for (const Variable& v : ds.variables) {
        nlohmann::json f = {{"name", validUtf8(v.name)}, {"type", v.numeric ? "number" : "string"}, {"length", v.length}};
        if (!v.label.empty()) f["title"] = validUtf8(v.label);
        std::string format = formatText(v);
        if (!format.empty()) f["format"] = validUtf8(format);
        fields.push_back(f);
    }
    schema["fields"] = fields;
    return schema.dump(2) + "\n";
}

// Puts the written CSV and schema in place of the old ones. The old schema steps aside first, so
// that no moment pairs a schema with the other's data: the old CSV alone, the new CSV alone,
// then both new. A CSV that cannot be renamed gets its old schema back. The name aside is
// remembered like the other temporaries, so that a signal in between leaves no file under it.
bool replaceFiles(DataSet* ds, std::string& error) {
    TemporaryFile aside = reserveTemporary(ds->schemaPath);
    const bool moved = std::rename(ds->schemaPath.c_str(), aside.path.c_str()) == 0;
    if (!moved) {
        const int saved = errno;
        forgetTemporary(aside.slot);
        aside = TemporaryFile{};
        if (saved != ENOENT) return fail(ds, error, ds->schemaPath + ": " + std::strerror(saved));
    }
    if (!renameTemporaryFile(&ds->csvTemp, ds->path)) {
        std::string reason = std::strerror(errno);
        // An old schema that cannot go back stays under its temporary name, for a later run to remove.
        if (moved && !renameTemporaryFile(&aside, ds->schemaPath)) forgetTemporary(aside.slot);
        return fail(ds, error, ds->path + ": " + reason);
    }
    removeTemporaryFile(&aside);
    if (!renameTemporaryFile(&ds->schemaTemp, ds->schemaPath))
        return fail(ds, error, ds->schemaPath + ": " + std::strerror(errno));
    return true;
}

}  // namespace

void discardOutputFiles(DataSet* ds) {
    removeTemporaryFile(&ds->csvTemp);
    removeTemporaryFile(&ds->schemaTemp);
}

DataSet* createOutputDataSet(const std::string& writtenName, std::string& error) {
    DataSetLocation where;
    if (!locateDataSet(writtenName, where, error)) return nullptr;
    removeStrayTemporariesBeside(where.csvPath);
    auto ds = std::make_unique<DataSet>();
    ds->output = true;
    ds->displayName = where.displayName;
    ds->path = where.csvPath;
    ds->schemaPath = where.schemaPath;
    return registerDataSet(std::move(ds));
}

int addOutputVariable(DataSet* ds, const OutputVariableSpec& spec, std::string& error) {
    if (!ds || !ds->output) return 0;
    if (ds->csvTemp.file || ds->rows > 0) {
        error = hostMessageText(MSG_AFTER_FIRST_ROW, {ds->displayName, spec.name});
        return 0;
    }
    if (spec.name.empty() || spec.name.size() > 32) {
        error = hostMessageText(MSG_BAD_VARIABLE, {ds->displayName, spec.name, "a name has 1 to 32 characters"});
        return 0;
    }
    if (findVariable(*ds, spec.name) >= 0) {
        error = hostMessageText(MSG_DUPLICATE, {ds->displayName, spec.name});
        return 0;
    }
    if (!spec.numeric && (spec.length < 1 || spec.length > 32767)) {
        error = hostMessageText(MSG_BAD_VARIABLE, {ds->displayName, spec.name, "a length is 1 to 32767"});
        return 0;
    }
    Variable v;
    v.name = spec.name;
    v.label = spec.label;
    v.numeric = spec.numeric;
    v.length = spec.numeric ? 8 : spec.length;
    if (!spec.format.empty() && !parseFormatText(spec.format, v)) {
        error = hostMessageText(MSG_BAD_FORMAT, {ds->displayName, spec.format, spec.name});
        return 0;
    }
    ds->variables.push_back(std::move(v));
    ds->rowNumbers.push_back(missingValue());
    ds->rowTexts.emplace_back();
    return static_cast<int>(ds->variables.size());
}

void setOutputLabel(DataSet* ds, const std::string& label) {
    if (ds && ds->output) ds->label = label;
}

void setOutputType(DataSet* ds, const std::string& type) {
    if (ds && ds->output) ds->type = type;
}

bool setOutputNumber(DataSet* ds, int number, double value) {
    if (!ds || !ds->output || number < 1 || static_cast<size_t>(number) > ds->variables.size() ||
        !ds->variables[static_cast<size_t>(number) - 1].numeric)
        return false;
    ds->rowNumbers[static_cast<size_t>(number) - 1] = value;
    return true;
}

bool setOutputText(DataSet* ds, int number, const char* text, size_t length) {
    if (!ds || !ds->output || number < 1 || static_cast<size_t>(number) > ds->variables.size()) return false;
    const Variable& v = ds->variables[static_cast<size_t>(number) - 1];
    if (v.numeric || (length && !text)) return false;
    ds->rowTexts[static_cast<size_t>(number) - 1].assign(text, std::min(length, static_cast<size_t>(v.length)));
    return true;
}

bool appendOutputRow(DataSet* ds, std::string& error) {
    if (!ds || !ds->output) return false;
    if (ds->writeFailed) return fail(ds, error, ds->writeError);
    if (!startFile(ds, error)) return false;
    std::string line;
    for (size_t i = 0; i < ds->variables.size(); i++) {
        if (i) line += ',';
        if (ds->variables[i].numeric)
            appendCsvNumber(line, ds->rowNumbers[i]);
        else
            appendCsvText(line, ds->rowTexts[i]);
    }
    // An empty line would read as no row at all: a blank value of the only variable is quoted.
    if (line.empty()) line = "\"\"";
    line += '\n';
    clearRow(ds);
    if (!writeText(ds, line, error)) return false;
    ds->rows++;
    return true;
}

bool commitOutputDataSet(DataSet* ds, std::string& error) {
    if (!ds || !ds->output) return false;
    bool ok = !ds->writeFailed || fail(ds, error, ds->writeError);
    ok = ok && startFile(ds, error);
    if (ok && !closeTemporaryFile(&ds->csvTemp)) ok = fail(ds, error, ds->path + ": " + std::strerror(errno));
    if (ok && !writeTemporaryFile(ds->schemaPath, schemaText(*ds), &ds->schemaTemp))
        ok = fail(ds, error, ds->schemaPath + ": " + std::strerror(errno));
    ok = ok && replaceFiles(ds, error);
    if (ok) ds->committed = true;
    discardOutputFiles(ds);
    closeDataSet(ds);
    return ok;
}

void abandonOutputDataSet(DataSet* ds) {
    if (!ds || !ds->output) return;
    discardOutputFiles(ds);
    closeDataSet(ds);
}

}  // namespace qev
