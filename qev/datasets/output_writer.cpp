// Output data sets. Rows are written to a temporary file beside the target, a batch at a time:
// a batch is formatted (in pieces on several threads) and written on a thread of its own while
// the next one fills, and the batches go to the file in the order they came. The commit writes
// the last rows, adds the schema file the same way and renames both into place, so a data set
// is replaced only when it has been written whole. Numbers are written with 17 significant
// digits, missing values as ".", "._" or ".A" to ".Z".
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "qev/datasets/datasets.h"
#include "qev/datasets/full_precision.h"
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
constexpr size_t kBatchSlots = size_t{1} << 20;   // a batch holds about 8 MB of values
constexpr size_t kPieceRows = 1024;                // the rows of one piece of a batch's text
constexpr unsigned kFormatThreads = 8;

// Keeps the first failure of a data set: `reason` names the file and gives the system's reason.
bool fail(DataSet* ds, std::string& error, const std::string& reason) {
    if (ds->writeError.empty()) ds->writeError = reason;
    ds->writeFailed = true;
    error = hostMessageText(MSG_CANNOT_WRITE, {ds->displayName, ds->writeError});
    return false;
}

// The most a field's text can take: each byte twice (a quote is doubled), the two quotes and
// a comma.
size_t csvFieldRoom(size_t length) { return 2 * length + 3; }

// Writes a character value as a CSV field at p and returns its end: trailing blanks dropped,
// quoted when it holds a comma, a quote or a line end or begins with a blank or a tab.
char* csvText(char* p, std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                 (!text.empty() && (text.front() == ' ' || text.front() == '\t'));
    if (!quote) {
        std::memcpy(p, text.data(), text.size());
        return p + text.size();
    }
    *p++ = '"';
    for (char c : text) {
        if (c == '"') *p++ = '"';
        *p++ = c;
    }
    *p++ = '"';
    return p;
}

void appendCsvText(std::string& out, std::string_view text) {
    const size_t at = out.size();
    out.resize(at + csvFieldRoom(text.size()));
    out.resize(static_cast<size_t>(csvText(out.data() + at, text) - out.data()));
}

// Writes a number as a CSV field at p and returns its end: 17 significant digits, or the text
// of a missing value; "." for NaN and infinity, which a data set does not hold.
char* csvNumber(char* p, double x) {
    if (isMissing(x) || !std::isfinite(x)) {
        const std::string text = isMissing(x) ? missingText(x) : ".";
        std::memcpy(p, text.data(), text.size());
        return p + text.size();
    }
    return fullPrecisionText(p, x);
}

void clearRow(DataSet* ds) {
    std::fill(ds->rowNumbers.begin(), ds->rowNumbers.end(), missingValue());
    for (size_t i : ds->characterSlots) ds->rowTexts[i].clear();
}

// The rows [from, to) of a batch as CSV lines, at `out`, which has room for the rows'
// fields and line ends (rowsRoom); returns the end of the text.
char* formatRows(const std::vector<Variable>& variables, const OutputBatch& b, size_t from, size_t to, char* out) {
    const size_t slots = variables.size();
    const size_t texts = b.rows > 0 ? b.textEnds.size() / b.rows : 0;
    size_t t = from * texts;
    size_t begin = t == 0 ? 0 : b.textEnds[t - 1];
    char* p = out;
    for (size_t r = from; r < to; r++) {
        char* start = p;
        const double* numbers = b.numbers.data() + r * slots;
        for (size_t i = 0; i < slots; i++) {
            if (i) *p++ = ',';
            if (variables[i].numeric) {
                p = csvNumber(p, numbers[i]);
            } else {
                const size_t end = b.textEnds[t++];
                p = csvText(p, std::string_view(b.texts).substr(begin, end - begin));
                begin = end;
            }
        }
        // An empty line would read as no row at all: a blank value of the only variable is quoted.
        if (p == start) {
            *p++ = '"';
            *p++ = '"';
        }
        *p++ = '\n';
    }
    return p;
}

// The room the CSV lines of rows [from, to) of a batch can take at most.
size_t rowsRoom(const std::vector<Variable>& variables, const OutputBatch& b, size_t from, size_t to) {
    const size_t texts = b.rows > 0 ? b.textEnds.size() / b.rows : 0;
    const size_t first = from * texts, last = to * texts;
    const size_t textBytes = (last > 0 ? b.textEnds[last - 1] : 0) - (first > 0 ? b.textEnds[first - 1] : 0);
    const size_t field = std::max<size_t>(kFullPrecisionRoom + 1, csvFieldRoom(0));
    return (to - from) * (variables.size() * field + 3) + 2 * textBytes;
}

// Formats a batch in pieces on several threads and writes the pieces in order as they are
// ready; "" or the file and the system's reason when the write fails. Each piece is taken by
// the first thread free for it, the writing thread too, so that no piece waits for a thread
// that could not be started.
std::string writeBatch(const DataSet& ds, const OutputBatch& b) {
    const size_t pieces = (b.rows + kPieceRows - 1) / kPieceRows;
    std::vector<std::unique_ptr<char[]>> text(pieces);
    std::vector<size_t> length(pieces);
    std::unique_ptr<std::atomic<bool>[]> ready(new std::atomic<bool>[pieces]);
    for (size_t k = 0; k < pieces; k++) ready[k].store(false);
    std::atomic<size_t> taken{0};
    auto formatNext = [&]() {
        const size_t k = taken.fetch_add(1);
        if (k >= pieces) return false;
        const size_t from = k * kPieceRows, to = std::min(b.rows, from + kPieceRows);
        text[k].reset(new char[rowsRoom(ds.variables, b, from, to)]);
        length[k] = static_cast<size_t>(formatRows(ds.variables, b, from, to, text[k].get()) - text[k].get());
        ready[k].store(true, std::memory_order_release);
        ready[k].notify_one();
        return true;
    };
    std::vector<std::thread> helpers;
    const size_t wanted = std::min<size_t>(std::max(1u, std::min(kFormatThreads, std::thread::hardware_concurrency())), pieces);
    for (size_t h = 1; h < wanted; h++) {
        try {
            helpers.emplace_back([&formatNext] {
                while (formatNext()) {
                }
            });
        } catch (const std::system_error&) {
            break;
        }
    }
    std::string failure;
    for (size_t k = 0; k < pieces; k++) {
        while (!ready[k].load(std::memory_order_acquire))
            if (!formatNext()) ready[k].wait(false, std::memory_order_acquire);
        if (failure.empty() && std::fwrite(text[k].get(), 1, length[k], ds.csvTemp.file) != length[k])
            failure = ds.path + ": " + std::strerror(errno);
        text[k].reset();
    }
    for (std::thread& t : helpers) t.join();
    return failure;
}

// Waits for the batch in writing; false when it could not be written. Its rows' room is kept
// for the batch that fills next.
bool finishWriting(DataSet* ds, std::string& error) {
    if (!ds->writing) return true;
    if (ds->writing->thread.joinable()) ds->writing->thread.join();
    std::unique_ptr<BatchWrite> done = std::move(ds->writing);
    if (ds->filling.rows == 0) {
        std::swap(ds->filling, done->batch);
        ds->filling.numbers.clear();
        ds->filling.texts.clear();
        ds->filling.textEnds.clear();
        ds->filling.rows = 0;
    }
    if (!done->failure.empty()) return fail(ds, error, done->failure);
    return true;
}

// Hands the rows that came on to be written once the batch before them is; false when that one
// failed. A thread that cannot be started leaves the writing to this one.
bool handOn(DataSet* ds, std::string& error) {
    auto job = std::make_unique<BatchWrite>();
    job->batch = std::move(ds->filling);
    ds->filling = OutputBatch{};
    if (!finishWriting(ds, error)) return false;
    BatchWrite* w = job.get();
    try {
        w->thread = std::thread([w, ds] { w->failure = writeBatch(*ds, w->batch); });
    } catch (const std::system_error&) {
        w->failure = writeBatch(*ds, w->batch);
    }
    ds->writing = std::move(job);
    return true;
}

// Writes every row that came: waits for the batch in writing, then writes the rest here.
bool writeAllRows(DataSet* ds, std::string& error) {
    if (!finishWriting(ds, error)) return false;
    if (ds->filling.rows == 0) return true;
    std::string failure = writeBatch(*ds, ds->filling);
    ds->filling = OutputBatch{};
    return failure.empty() || fail(ds, error, failure);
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
    for (size_t i = 0; i < ds->variables.size(); i++)
        if (!ds->variables[i].numeric) ds->characterSlots.push_back(i);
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
    if (ds->writing && ds->writing->thread.joinable()) ds->writing->thread.join();
    ds->writing.reset();
    ds->filling = OutputBatch{};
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
    OutputBatch& b = ds->filling;
    b.numbers.insert(b.numbers.end(), ds->rowNumbers.begin(), ds->rowNumbers.end());
    for (size_t i : ds->characterSlots) {
        b.texts += ds->rowTexts[i];
        b.textEnds.push_back(b.texts.size());
    }
    b.rows++;
    clearRow(ds);
    ds->rows++;
    return b.numbers.size() < kBatchSlots || handOn(ds, error);
}

bool commitOutputDataSet(DataSet* ds, std::string& error) {
    if (!ds || !ds->output) return false;
    bool ok = !ds->writeFailed || fail(ds, error, ds->writeError);
    ok = ok && startFile(ds, error) && writeAllRows(ds, error);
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
