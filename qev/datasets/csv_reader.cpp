// Reading a data set: the whole CSV file is read into memory and parsed in one pass into
// columns of doubles. Numbers take a hand-written fast path (up to 19 digits and a power of
// ten small enough that one IEEE multiply or divide rounds exactly) with std::from_chars for
// everything else. A variable is numeric while every value parses as a number or a missing
// value; when a variable turns out to be character, a second pass over the same chunks of
// lines collects the texts of the character variables only. While every variable is numeric,
// the first pass gives the memory of the bytes it has passed back to the system, so the file's
// bytes and the columns are not held whole at once; the text pass reads back what it needs.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "qev/datasets/store.h"
#include "qev/runtime/runtime.h"
#include "qev/text/utf8.h"

namespace qev {

namespace {

// Message numbers of set 1 (qev/messages/host.msg and host-datasets.msg).
constexpr int MSG_NOT_FOUND = 2;
constexpr int MSG_RAGGED = 20;
constexpr int MSG_NOT_A_NUMBER = 21;
constexpr int MSG_OPEN_QUOTE = 22;
constexpr int MSG_AFTER_QUOTE = 23;
constexpr int MSG_NO_HEADER = 24;
constexpr int MSG_EMPTY_NAME = 25;
constexpr int MSG_DUPLICATE_NAME = 26;
constexpr int MSG_LONG_NAME = 27;
constexpr int MSG_BAD_SCHEMA = 28;
constexpr int MSG_SCHEMA_VARIABLE = 29;
constexpr int MSG_TOO_LONG = 30;
constexpr int MSG_READ_FAILED = 32;
constexpr int MSG_BAD_FORMAT = 34;
constexpr int MSG_FIRST_NAMELESS = 1101;
constexpr int MSG_TURNED_CHARACTER = 1102;

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr uint64_t kExactMantissa = uint64_t{1} << 53;

inline bool isDigit(char c) { return static_cast<unsigned>(c - '0') < 10u; }
inline bool isBlank(char c) { return c == ' ' || c == '\t'; }
inline bool endsField(char c) { return c == ',' || c == '\n' || c == '\r'; }

// The slow path: any text of the number grammar that the fast path does not round exactly.
// Overflow makes the text no number; underflow gives the rounded tiny value or zero.
bool slowNumber(const char* begin, const char* end, double& value) {
    const char* s = begin;
    if (*s == '+') s++;
    auto r = std::from_chars(s, end, value);
    if (r.ec == std::errc()) return r.ptr == end;
    if (r.ec != std::errc::result_out_of_range) return false;
    std::string copy(s, end);
    errno = 0;
    value = std::strtod(copy.c_str(), nullptr);
    return !std::isinf(value);
}

// Eight ASCII digits at once (little-endian words): whether the 8 bytes at s are all digits,
// and their value.
inline uint64_t load8(const char* s) {
    uint64_t w;
    std::memcpy(&w, s, sizeof w);
    return w;
}
inline bool eightDigits(uint64_t w) {
    return (((w & 0xF0F0F0F0F0F0F0F0ull) | (((w + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) ==
            0x3333333333333333ull);
}
inline uint64_t valueOfEightDigits(uint64_t w) {
    w = (w & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;
    w = (w & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
    return static_cast<uint32_t>((w & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32);
}

// Reads a run of digits into the mantissa (which is only used when the digits of the whole
// number are at most 19); returns the end of the run.
inline const char* digitRun(const char* s, const char* end, uint64_t& mantissa) {
    while (end - s >= 8) {
        uint64_t w = load8(s);
        if (!eightDigits(w)) break;
        mantissa = mantissa * 100000000 + valueOfEightDigits(w);
        s += 8;
    }
    for (; s < end && isDigit(*s); s++) mantissa = mantissa * 10 + static_cast<unsigned>(*s - '0');
    return s;
}

// Parses a number at s: [+-] digits [. digits] [(e|E) [+-] digits], at least one digit before
// the exponent. Returns the end of the number, or null when s does not start with one.
const char* parseNumber(const char* s, const char* end, double& value) {
    const char* start = s;
    bool negative = false;
    if (s < end && (*s == '-' || *s == '+')) negative = *s++ == '-';
    uint64_t mantissa = 0;
    const char* digits = s;
    s = digitRun(s, end, mantissa);
    size_t count = static_cast<size_t>(s - digits);
    int exponent = 0;
    if (s < end && *s == '.') {
        const char* fraction = ++s;
        s = digitRun(s, end, mantissa);
        exponent = -static_cast<int>(s - fraction);
        count += static_cast<size_t>(s - fraction);
    }
    if (count == 0) return nullptr;
    if (s < end && (*s == 'e' || *s == 'E')) {
        const char* e = s + 1;
        bool negativeExponent = false;
        if (e < end && (*e == '-' || *e == '+')) negativeExponent = *e++ == '-';
        if (e >= end || !isDigit(*e)) return nullptr;
        int written = 0;
        for (; e < end && isDigit(*e); e++)
            if (written < 100000) written = written * 10 + (*e - '0');
        exponent += negativeExponent ? -written : written;
        s = e;
    }
    if (count <= 19 && mantissa <= kExactMantissa && exponent >= -22 && exponent <= 22) {
        double m = static_cast<double>(mantissa);
        value = exponent >= 0 ? m * kPowersOfTen[exponent] : m / kPowersOfTen[-exponent];
        if (negative) value = -value;
        return s;
    }
    return slowNumber(start, s, value) ? s : nullptr;
}

// A missing value's text: "." (or nothing), "NA" (as other programs write a missing number),
// "._", ".A" to ".Z" (either case).
bool parseMissing(const char* b, const char* e, double& value) {
    size_t n = static_cast<size_t>(e - b);
    if (n == 0 || (n == 1 && b[0] == '.') || (n == 2 && b[0] == 'N' && b[1] == 'A')) {
        value = missingOfKind(0);
        return true;
    }
    if (n == 2 && b[0] == '.') {
        char c = b[1];
        if (c == '_') {
            value = missingOfKind(1);
            return true;
        }
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z') {
            value = missingOfKind(-(c - 'A' + 1));
            return true;
        }
    }
    return false;
}

// Runs work(0) .. work(count - 1), each in a thread of its own when there are several; a
// thread that cannot be started leaves its share to this one.
template <class Work>
void runInThreads(size_t count, Work work) {
    std::vector<std::thread> threads;
    std::vector<size_t> leftOver;
    for (size_t k = 1; k < count; k++) {
        try {
            threads.emplace_back(work, k);
        } catch (const std::system_error&) {
            leftOver.push_back(k);
        }
    }
    if (count > 0) work(0);
    for (size_t k : leftOver) work(k);
    for (std::thread& t : threads) t.join();
}

// A file's bytes, read whole (without zero-filling the buffer first), NUL-terminated.
struct FileBytes {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
    std::string path;
};

// Reads [offset, offset + length) of the file into `to`; "" or the reason of the failure.
std::string readRange(int fd, char* to, size_t length, size_t offset) {
    size_t got = 0;
    while (got < length) {
        ssize_t r = ::pread(fd, to + got, length - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::strerror(errno);
        if (r == 0) return "the file shrank while it was read";
        got += static_cast<size_t>(r);
    }
    return "";
}

constexpr size_t kReadPart = size_t{16} << 20;

// A large file is read in parts by several threads at once.
bool readWholeFile(const std::string& path, FileBytes& data, std::string& reason) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        ::close(fd);
        return false;
    }
    data.size = static_cast<size_t>(st.st_size);
    data.bytes.reset(new char[data.size + 1]);
    data.path = path;
    size_t parts = std::min<size_t>(std::max(1u, std::min(8u, std::thread::hardware_concurrency())),
                                    data.size / kReadPart + 1);
    std::vector<std::string> problems(parts);
    auto readPart = [&](size_t k) {
        size_t from = data.size * k / parts, to = data.size * (k + 1) / parts;
        problems[k] = readRange(fd, data.bytes.get() + from, to - from, from);
    };
    runInThreads(parts, readPart);
    ::close(fd);
    for (const std::string& p : problems) {
        if (!p.empty()) {
            reason = p;
            return false;
        }
    }
    data.bytes[data.size] = '\0';
    return true;
}

// The bytes of a chunk that its first pass has given back, [from, to): whole steps of
// GIVE_BACK_STEP (huge pages are not split), while no variable has turned character anywhere.
constexpr size_t GIVE_BACK_STEP = size_t{4} << 20;

struct BytesBehind {
    char* from = nullptr;
    char* to = nullptr;
    bool keep = true;                                  // the bytes are needed again: keep them
    const std::atomic<bool>* someCharacter = nullptr;  // a variable turned character
};

char* alignedTo(const char* p, size_t step, bool up) {
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    if (up) at += step - 1;
    return reinterpret_cast<char*>(at - at % step);
}

// Starts giving back the bytes of a chunk that begins at `begin`.
BytesBehind bytesBehind(char* begin, bool keep, const std::atomic<bool>* someCharacter) {
    BytesBehind b;
    b.from = b.to = alignedTo(begin, GIVE_BACK_STEP, true);
    b.keep = keep;
    b.someCharacter = someCharacter;
    return b;
}

// Gives back the whole steps before `passed` that are not given back yet.
void giveBack(BytesBehind& b, const char* passed) {
    if (b.keep || passed < b.to + GIVE_BACK_STEP) return;
    if (b.someCharacter->load(std::memory_order_relaxed)) {
        b.keep = true;
        return;
    }
    char* upTo = alignedTo(passed, GIVE_BACK_STEP, false);
    if (::madvise(b.to, static_cast<size_t>(upTo - b.to), MADV_DONTNEED) == 0) b.to = upTo;
    else b.keep = true;
}

enum ColumnKind { BY_CONTENT, DECLARED_NUMERIC, CHARACTER };

struct Column {
    ColumnKind kind = BY_CONTENT;
    int32_t declaredLength = 0;   // character variables: the schema's length, 0 when none
};

// The parser's state over the file's bytes.
struct CsvParser {
    const std::string& name;      // for messages
    const char* p;
    const char* end;
    uint32_t line = 1;
    std::string scratch;          // the unescaped text of a quoted field
    std::string error;

    CsvParser(const std::string& n, const char* b, const char* e) : name(n), p(b), end(e) {}

    bool fail(int number, std::initializer_list<std::string> args) {
        error = hostMessageText(number, args);
        return false;
    }

    // Reads one field into [b, e) (the unescaped text when quoted). `rowEnd` tells whether
    // the field ended its row; p is left after the field's terminator.
    bool field(const char*& b, const char*& e, bool& rowEnd) {
        if (p < end && *p == '"') {
            uint32_t startLine = line;
            scratch.clear();
            const char* s = p + 1;
            for (;;) {
                const char* q = static_cast<const char*>(std::memchr(s, '"', static_cast<size_t>(end - s)));
                if (!q) {
                    return fail(MSG_OPEN_QUOTE, {name, std::to_string(startLine)});
                }
                for (const char* c = s; c < q; c++)
                    if (*c == '\n') line++;
                scratch.append(s, q);
                if (q + 1 < end && q[1] == '"') {
                    scratch += '"';
                    s = q + 2;
                    continue;
                }
                p = q + 1;
                break;
            }
            while (p < end && isBlank(*p)) p++;
            if (p < end && !endsField(*p)) return fail(MSG_AFTER_QUOTE, {name, std::to_string(line)});
            b = scratch.data();
            e = b + scratch.size();
        } else {
            const char* s = p;
            while (s < end && !endsField(*s)) s++;
            b = p;
            e = s;
            p = s;
        }
        terminate(rowEnd);
        return true;
    }

    // Steps over the terminator at p: a comma, or a line end (CR, LF or CR LF) or the end.
    void terminate(bool& rowEnd) {
        if (p >= end) {
            rowEnd = true;
            return;
        }
        if (*p == ',') {
            p++;
            rowEnd = false;
            return;
        }
        if (*p == '\r') p++;
        if (p < end && *p == '\n') p++;
        line++;
        rowEnd = true;
    }

    // Skips empty lines; false at the end of the file.
    bool nextRow() {
        while (p < end && (*p == '\n' || *p == '\r')) {
            if (*p == '\r' && p + 1 < end && p[1] == '\n') p++;
            p++;
            line++;
        }
        return p < end;
    }

    // Counts the fields that are left in a ragged row, to name the count in the message.
    int restOfRow() {
        int n = 0;
        bool rowEnd = false;
        const char* b;
        const char* e;
        while (!rowEnd && field(b, e, rowEnd)) n++;
        return n;
    }
};

const char* trimLeft(const char* b, const char* e) {
    while (b < e && isBlank(*b)) b++;
    return b;
}
const char* trimRight(const char* b, const char* e) {
    while (e > b && isBlank(e[-1])) e--;
    return e;
}

bool readSchema(const std::string& schemaPath, DataSet& ds, std::vector<Column>& columns,
                std::string& error) {
    FileBytes bytes;
    std::string reason;
    if (!readWholeFile(schemaPath, bytes, reason)) {
        error = hostMessageText(MSG_BAD_SCHEMA, {schemaPath, reason});
        return false;
    }
    nlohmann::json schema = nlohmann::json::parse(bytes.bytes.get(), bytes.bytes.get() + bytes.size, nullptr, false);
    if (schema.is_discarded() || !schema.is_object()) {
        error = hostMessageText(MSG_BAD_SCHEMA, {schemaPath, "it is not a JSON object"});
        return false;
    }
    auto textOf = [](const nlohmann::json& object, const char* key) -> std::string {
        auto it = object.find(key);
        return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    ds.label = textOf(schema, "title");
    if (ds.label.empty()) ds.label = textOf(schema, "label");
    ds.type = textOf(schema, "type");
    auto fields = schema.find("fields");
    if (fields == schema.end()) return true;
    if (!fields->is_array()) {
        error = hostMessageText(MSG_BAD_SCHEMA, {schemaPath, "\"fields\" is not a list"});
        return false;
    }
    std::vector<bool> mendedDescribed(ds.variables.size());
    for (const auto& f : *fields) {
        std::string name = f.is_object() ? textOf(f, "name") : std::string();
        if (name.empty()) {
            error = hostMessageText(MSG_BAD_SCHEMA, {schemaPath, "a field has no name"});
            return false;
        }
        int index = findVariable(ds, name);
        // A header name that is not UTF-8 stands mended in the schema, which is JSON; names that
        // mend alike are described in their order.
        for (size_t i = 0; index < 0 && i < ds.variables.size(); i++)
            if (!mendedDescribed[i] && upperName(validUtf8(ds.variables[i].name)) == upperName(name)) {
                index = static_cast<int>(i);
                mendedDescribed[i] = true;
            }
        if (index < 0) {
            error = hostMessageText(MSG_SCHEMA_VARIABLE, {schemaPath, name});
            return false;
        }
        Variable& v = ds.variables[static_cast<size_t>(index)];
        Column& c = columns[static_cast<size_t>(index)];
        v.label = textOf(f, "title");
        std::string type = textOf(f, "type");
        if (type == "number" || type == "integer") c.kind = DECLARED_NUMERIC;
        if (type == "string") c.kind = CHARACTER;
        auto length = f.find("length");
        if (length != f.end() && length->is_number_integer()) {
            int64_t l = length->get<int64_t>();
            if (l < 1 || l > 32767) {
                error = hostMessageText(MSG_BAD_SCHEMA, {schemaPath, "the length of " + name + " is not 1 to 32767"});
                return false;
            }
            if (c.kind == CHARACTER) c.declaredLength = static_cast<int32_t>(l);
        }
        std::string format = textOf(f, "format");
        if (!format.empty() && !parseFormatText(format, v)) {
            error = hostMessageText(MSG_BAD_FORMAT, {ds.displayName, format, name});
            return false;
        }
    }
    return true;
}

bool readHeader(CsvParser& in, DataSet& ds) {
    if (!in.nextRow()) return in.fail(MSG_NO_HEADER, {in.name});
    bool rowEnd = false;
    while (!rowEnd) {
        const char* b;
        const char* e;
        if (!in.field(b, e, rowEnd)) return false;
        b = trimLeft(b, e);
        e = trimRight(b, e);
        std::string name(b, e);
        std::string column = std::to_string(ds.variables.size() + 1);
        if (name.empty()) {
            // A first column without a name (row names written before the header's names) is
            // called VAR1, with a note.
            if (!ds.variables.empty()) return in.fail(MSG_EMPTY_NAME, {in.name, column});
            name = "VAR1";
            logHostMessage(MSG_FIRST_NAMELESS, {in.name, name});
        }
        if (name.size() > 32) return in.fail(MSG_LONG_NAME, {in.name, shownText(name)});
        if (findVariable(ds, name) >= 0) return in.fail(MSG_DUPLICATE_NAME, {in.name, name});
        Variable v;
        v.name = name;
        ds.variables.push_back(std::move(v));
    }
    return true;
}

// Where the first pass puts a chunk's rows: the numbers of row r of the chunk go to
// numbers[c][r], its line to lines[r].
struct ChunkOutput {
    std::vector<double*> numbers;   // per variable; unused for character variables
    uint32_t* lines;
    std::vector<std::string>* turned;   // per variable: the line and value that made it character
    std::vector<char>* numberBefore;    // per variable: a number came before it in the chunk
    BytesBehind* behind;                // what the pass gives back of the chunk's bytes
    std::atomic<bool>* someCharacter;   // set when a variable turns character
};

// True when one of the first `rows` values of a column is not missing.
bool holdsNumber(const double* numbers, int64_t rows) {
    for (int64_t r = 0; r < rows; r++)
        if (!isMissing(numbers[r])) return true;
    return false;
}

// The ragged-row failure of a row whose field `c` ended it too early or too late.
bool raggedRow(CsvParser& in, uint32_t rowLine, size_t c, size_t n, bool rowEnd) {
    int found = static_cast<int>(c + 1);
    if (!rowEnd) found += in.restOfRow();
    if (!in.error.empty()) return false;
    return in.fail(MSG_RAGGED, {in.name, std::to_string(rowLine), std::to_string(found), std::to_string(n)});
}

// The first pass over a run of whole rows: numbers of the variables that are still numeric,
// skipping the others. A variable whose value is neither a number nor a missing value turns
// character (in `kinds`), unless its schema declares it numeric.
bool readNumbers(CsvParser& in, const DataSet& ds, std::vector<ColumnKind>& kinds,
                 const ChunkOutput& out, int64_t& rows) {
    const size_t n = ds.variables.size();
    int64_t row = 0;
    const char* b;
    const char* e;
    bool rowEnd = false;
    while (in.nextRow()) {
        giveBack(*out.behind, in.p);
        uint32_t rowLine = in.line;
        out.lines[row] = rowLine;
        for (size_t c = 0; c < n; c++) {
            if (kinds[c] == CHARACTER) {
                if (!in.field(b, e, rowEnd)) return false;
            } else {
                double x = 0;
                const char* after = parseNumber(in.p, in.end, x);
                if (after && (after == in.end || endsField(*after))) {
                    in.p = after;
                    in.terminate(rowEnd);
                } else {
                    if (!in.field(b, e, rowEnd)) return false;
                    const char* tb = trimLeft(b, e);
                    const char* te = trimRight(tb, e);
                    if (!parseNumericField(tb, te, x)) {
                        if (kinds[c] == DECLARED_NUMERIC)
                            return in.fail(MSG_NOT_A_NUMBER, {in.name, std::to_string(rowLine), shownText({tb, static_cast<size_t>(te - tb)}),
                                                              ds.variables[c].name});
                        kinds[c] = CHARACTER;
                        out.someCharacter->store(true);
                        (*out.turned)[c] = std::to_string(rowLine) + " holds \"" +
                                           shownText({tb, static_cast<size_t>(te - tb)}) + "\"";
                        (*out.numberBefore)[c] = holdsNumber(out.numbers[c], row);
                    }
                }
                out.numbers[c][row] = x;
            }
            if (rowEnd != (c + 1 == n)) return raggedRow(in, rowLine, c, n, rowEnd);
        }
        row++;
    }
    rows = row;
    return true;
}

// The body of the file in chunks of whole lines, read by threads of their own. A file with a
// quote anywhere is read in one chunk, since a quoted value may hold a line end.
constexpr size_t kChunkBytes = size_t{4} << 20;
constexpr unsigned kMostThreads = 16;

struct Chunk {
    const char* begin;
    const char* end;
    size_t lineEnds = 0;            // line ends in the chunk: LF, CR LF or a CR alone
    bool quoted = false;            // the chunk holds a quote
    size_t firstRow = 0;            // where its rows go (before packing)
    uint32_t firstLine = 0;
    int64_t rows = 0;
    std::vector<ColumnKind> kinds;
    std::vector<std::string> turned;   // per variable, from the first pass
    std::vector<char> numberBefore;    // per variable, from the first pass
    BytesBehind behind;                // what the first pass gave back of the chunk's bytes
    std::string error;
};

// Up to `wanted` chunks, each ending after an LF (the last one at the end).
std::vector<Chunk> splitBody(const char* begin, const char* end, size_t wanted) {
    size_t size = static_cast<size_t>(end - begin);
    std::vector<Chunk> chunks;
    const char* at = begin;
    for (size_t k = 1; k <= wanted && at < end; k++) {
        const char* stop = k == wanted ? end : begin + size * k / wanted;
        if (stop < at) stop = at;
        if (stop < end) {
            const char* nl = static_cast<const char*>(std::memchr(stop, '\n', static_cast<size_t>(end - stop)));
            stop = nl ? nl + 1 : end;
        }
        chunks.push_back(Chunk{at, stop});
        at = stop;
    }
    if (chunks.empty()) chunks.push_back(Chunk{end, end});
    return chunks;
}

size_t countByte(const char* b, const char* e, char c) {
    size_t n = 0;
    for (const char* s = b; (s = static_cast<const char*>(std::memchr(s, c, static_cast<size_t>(e - s)))); s++) n++;
    return n;
}

// Counts each chunk's line ends (a row ends at each of them) and notes its quotes.
void countLines(std::vector<Chunk>& chunks, const char* fileEnd) {
    runInThreads(chunks.size(), [&](size_t k) {
        Chunk& ch = chunks[k];
        ch.lineEnds = countByte(ch.begin, ch.end, '\n');
        for (const char* s = ch.begin; (s = static_cast<const char*>(std::memchr(s, '\r', static_cast<size_t>(ch.end - s)))); s++)
            if (s + 1 == fileEnd || s[1] != '\n') ch.lineEnds++;
        ch.quoted = std::memchr(ch.begin, '"', static_cast<size_t>(ch.end - ch.begin)) != nullptr;
    });
}

// Room for the rows of a chunk: one per line end, and one for a last line without one.
size_t rowRoom(const Chunk& ch) {
    bool open = ch.end > ch.begin && ch.end[-1] != '\n' && ch.end[-1] != '\r';
    return ch.lineEnds + (open ? 1 : 0);
}

// The first pass over the body in chunks; then the rows are packed together (a chunk may have
// fewer rows than the line ends it was given room for) and the kinds merged.
bool readAllNumbers(DataSet& ds, std::vector<ColumnKind>& kinds, std::vector<Chunk>& chunks, FileBytes& data,
                    const char* begin, const char* end, uint32_t firstLine, std::string& error) {
    size_t size = static_cast<size_t>(end - begin);
    unsigned threads = std::max(1u, std::min(kMostThreads, std::thread::hardware_concurrency()));
    chunks = splitBody(begin, end, std::min<size_t>(threads, size / kChunkBytes + 1));
    countLines(chunks, end);
    if (chunks.size() > 1 && std::any_of(chunks.begin(), chunks.end(), [](const Chunk& ch) { return ch.quoted; })) {
        chunks = splitBody(begin, end, 1);
        countLines(chunks, end);
    }
    size_t room = 0;
    uint32_t line = firstLine;
    for (Chunk& ch : chunks) {
        ch.firstRow = room;
        ch.firstLine = line;
        room += rowRoom(ch);
        line += static_cast<uint32_t>(ch.lineEnds);
        ch.kinds = kinds;
    }
    ds.rowLines.resize(room);
    for (size_t c = 0; c < kinds.size(); c++)
        if (kinds[c] != CHARACTER) ds.variables[c].numbers.resize(room);

    // With a variable declared character the text pass is sure to come: nothing is given back.
    const bool keep = std::find(kinds.begin(), kinds.end(), CHARACTER) != kinds.end();
    std::atomic<bool> someCharacter{false};
    char* base = data.bytes.get();
    for (Chunk& ch : chunks) ch.behind = bytesBehind(base + (ch.begin - base), keep, &someCharacter);
    runInThreads(chunks.size(), [&](size_t k) {
        Chunk& ch = chunks[k];
        ChunkOutput out;
        for (size_t c = 0; c < kinds.size(); c++)
            out.numbers.push_back(kinds[c] != CHARACTER ? ds.variables[c].numbers.data() + ch.firstRow : nullptr);
        out.lines = ds.rowLines.data() + ch.firstRow;
        ch.turned.assign(kinds.size(), std::string());
        ch.numberBefore.assign(kinds.size(), 0);
        out.turned = &ch.turned;
        out.numberBefore = &ch.numberBefore;
        out.behind = &ch.behind;
        out.someCharacter = &someCharacter;
        CsvParser in(ds.displayName, ch.begin, ch.end);
        in.line = ch.firstLine;
        if (!readNumbers(in, ds, ch.kinds, out, ch.rows)) ch.error = in.error;
    });

    size_t rows = 0;
    for (Chunk& ch : chunks) {
        if (!ch.error.empty()) {
            error = ch.error;
            return false;
        }
        for (size_t c = 0; c < kinds.size(); c++) {
            // A column of numbers that one value made character is noted with that value,
            // whether its numbers came earlier in this chunk or in the chunks before it (whose
            // rows are packed at the front by now), so the note does not depend on the split.
            if (ch.kinds[c] == CHARACTER && kinds[c] != CHARACTER &&
                (ch.numberBefore[c] || holdsNumber(ds.variables[c].numbers.data(), static_cast<int64_t>(rows))))
                logHostMessage(MSG_TURNED_CHARACTER, {ds.displayName, ds.variables[c].name, ch.turned[c]});
            if (ch.kinds[c] == CHARACTER) kinds[c] = CHARACTER;
        }
        if (ch.firstRow != rows) {
            size_t n = static_cast<size_t>(ch.rows);
            std::memmove(ds.rowLines.data() + rows, ds.rowLines.data() + ch.firstRow, n * sizeof(uint32_t));
            for (size_t c = 0; c < kinds.size(); c++) {
                auto& numbers = ds.variables[c].numbers;
                if (!numbers.empty())
                    std::memmove(numbers.data() + rows, numbers.data() + ch.firstRow, n * sizeof(double));
            }
        }
        rows += static_cast<size_t>(ch.rows);
    }
    ds.rows = static_cast<int64_t>(rows);
    ds.rowLines.resize(rows);
    for (size_t c = 0; c < kinds.size(); c++) {
        auto& numbers = ds.variables[c].numbers;
        if (kinds[c] == CHARACTER)
            NumberColumn().swap(numbers);
        else
            numbers.resize(rows);
    }
    return true;
}

// Reads back from the file the bytes that the first pass gave back, for the text pass; false
// with the reason when the file cannot be read or is no longer the file that was read.
bool readBack(const FileBytes& data, std::vector<Chunk>& chunks, std::string& reason) {
    if (std::none_of(chunks.begin(), chunks.end(), [](const Chunk& ch) { return ch.behind.to > ch.behind.from; }))
        return true;
    int fd = ::open(data.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) != data.size) {
        reason = "the file changed while it was read";
        ::close(fd);
        return false;
    }
    std::vector<std::string> problems(chunks.size());
    runInThreads(chunks.size(), [&](size_t k) {
        const BytesBehind& b = chunks[k].behind;
        if (b.to > b.from)
            problems[k] = readRange(fd, b.from, static_cast<size_t>(b.to - b.from),
                                    static_cast<size_t>(b.from - data.bytes.get()));
    });
    ::close(fd);
    for (const std::string& p : problems) {
        if (!p.empty()) {
            reason = p;
            return false;
        }
    }
    return true;
}

// The values of the character variables in one chunk: per variable its texts one after the
// other, where each row's text ends, and the longest.
struct ChunkTexts {
    std::vector<std::string> text;
    std::vector<std::vector<uint64_t>> ends;
    std::vector<int32_t> longest;
    std::string error;
};

bool readChunkTexts(CsvParser& in, const DataSet& ds, const std::vector<Column>& columns,
                    const std::vector<ColumnKind>& kinds, ChunkTexts& out) {
    const size_t n = ds.variables.size();
    const char* b = nullptr;
    const char* e = nullptr;
    bool rowEnd = false;
    while (in.nextRow()) {
        uint32_t rowLine = in.line;
        for (size_t c = 0; c < n; c++) {
            if (!in.field(b, e, rowEnd)) return false;
            if (kinds[c] == CHARACTER) {
                e = trimRight(b, e);
                size_t length = static_cast<size_t>(e - b);
                size_t limit = columns[c].declaredLength ? static_cast<size_t>(columns[c].declaredLength) : 32767;
                if (length > limit)
                    return in.fail(MSG_TOO_LONG, {in.name, std::to_string(rowLine), ds.variables[c].name,
                                                  std::to_string(limit)});
                out.text[c].append(b, e);
                out.ends[c].push_back(out.text[c].size());
                if (static_cast<int32_t>(length) > out.longest[c]) out.longest[c] = static_cast<int32_t>(length);
            }
            if (rowEnd != (c + 1 == n)) return raggedRow(in, rowLine, c, n, rowEnd);
        }
    }
    return true;
}

// The text pass: the values of the character variables, over the chunks of the first pass
// at once, then joined in the order of the rows. The first failure in file order is reported.
bool readAllTexts(DataSet& ds, const std::vector<Column>& columns, const std::vector<ColumnKind>& kinds,
                  const std::vector<Chunk>& chunks, std::string& error) {
    const size_t n = ds.variables.size();
    std::vector<ChunkTexts> parts(chunks.size());
    runInThreads(chunks.size(), [&](size_t k) {
        const Chunk& ch = chunks[k];
        ChunkTexts& t = parts[k];
        t.text.resize(n);
        t.ends.resize(n);
        t.longest.assign(n, 0);
        for (size_t c = 0; c < n; c++)
            if (kinds[c] == CHARACTER) t.ends[c].reserve(static_cast<size_t>(ch.rows));
        CsvParser in(ds.displayName, ch.begin, ch.end);
        in.line = ch.firstLine;
        if (!readChunkTexts(in, ds, columns, kinds, t)) t.error = in.error;
    });
    for (const ChunkTexts& t : parts) {
        if (!t.error.empty()) {
            error = t.error;
            return false;
        }
    }
    for (size_t c = 0; c < n; c++) {
        if (kinds[c] != CHARACTER) continue;
        Variable& v = ds.variables[c];
        size_t bytes = 0;
        for (const ChunkTexts& t : parts) bytes += t.text[c].size();
        v.text.reserve(bytes);
        for (ChunkTexts& t : parts) {
            uint64_t base = v.text.size();
            v.text += t.text[c];
            for (uint64_t e : t.ends[c]) v.offsets.push_back(base + e);
            v.length = std::max(v.length, t.longest[c]);
            std::string().swap(t.text[c]);
            std::vector<uint64_t>().swap(t.ends[c]);
        }
    }
    return true;
}

}  // namespace

int parseNumericField(const char* begin, const char* end, double& value) {
    begin = trimLeft(begin, end);
    end = trimRight(begin, end);
    if (parseMissing(begin, end, value)) return 2;
    const char* after = parseNumber(begin, end, value);
    return after == end ? 1 : 0;
}

bool regularFileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::unique_ptr<DataSet> readCsvDataSet(const std::string& displayName, const std::string& path,
                                        const std::string& schemaPath, std::string& error) {
    auto ds = std::make_unique<DataSet>();
    ds->displayName = displayName;
    ds->path = path;
    FileBytes data;
    std::string reason;
    if (!regularFileExists(path)) {
        error = hostMessageText(MSG_NOT_FOUND, {displayName + " (" + path + ")"});
        return nullptr;
    }
    if (!readWholeFile(path, data, reason)) {
        error = hostMessageText(MSG_READ_FAILED, {displayName, reason});
        return nullptr;
    }
    const char* begin = data.bytes.get();
    const char* end = begin + data.size;
    if (data.size >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) begin += 3;

    CsvParser header(displayName, begin, end);
    if (!readHeader(header, *ds)) {
        error = header.error;
        return nullptr;
    }
    std::vector<Column> columns(ds->variables.size());
    if (!schemaPath.empty() && regularFileExists(schemaPath)) {
        ds->schemaPath = schemaPath;
        if (!readSchema(schemaPath, *ds, columns, error)) return nullptr;
    }

    std::vector<ColumnKind> kinds;
    for (const Column& c : columns) kinds.push_back(c.kind);
    std::vector<Chunk> chunks;
    if (!readAllNumbers(*ds, kinds, chunks, data, header.p, end, header.line, error)) return nullptr;

    bool anyText = false;
    for (size_t c = 0; c < columns.size(); c++) {
        Variable& v = ds->variables[c];
        v.numeric = kinds[c] != CHARACTER;
        if (!v.numeric) {
            anyText = true;
            v.length = 1;
            v.offsets.reserve(static_cast<size_t>(ds->rows) + 1);
            v.offsets.push_back(0);
        }
    }
    if (anyText) {
        if (!readBack(data, chunks, reason)) {
            error = hostMessageText(MSG_READ_FAILED, {displayName, reason});
            return nullptr;
        }
        if (!readAllTexts(*ds, columns, kinds, chunks, error)) return nullptr;
        for (size_t c = 0; c < columns.size(); c++)
            if (columns[c].declaredLength) ds->variables[c].length = columns[c].declaredLength;
    }
    return ds;
}

}  // namespace qev
