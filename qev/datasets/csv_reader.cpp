// Reading a data set: the whole CSV file is mapped into memory (or read, where it cannot be
// mapped) and parsed in one pass into columns of doubles. Numbers take a hand-written fast path
// (up to 19 digits and a power of ten small enough that one IEEE multiply or divide rounds
// exactly) with std::from_chars for everything else. A variable is numeric while every value
// parses as a number or a missing value; when a variable turns out to be character, a second
// pass over the same chunks of lines collects the texts of the character variables only. The
// parse and the text pass give the memory of a mapped chunk back once they are done with it, so
// that the file's bytes and the columns are not held whole at once.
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

#include "qev/datasets/mapped_file.h"
#include "qev/datasets/store.h"
#include "qev/pools/pools.h"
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

// Eight ASCII digits at once (little-endian words, the first character in the low byte).
inline uint64_t load8(const char* s) {
    uint64_t w;
    std::memcpy(&w, s, sizeof w);
    return w;
}
// The high bit of each byte of w that is not a digit, exact up to and including the first
// such byte (a later byte's bit may also come from a carry).
inline uint64_t nonDigitBytes(uint64_t w) {
    return ((w + 0x4646464646464646ull) | (w - 0x3030303030303030ull)) & 0x8080808080808080ull;
}
// The value of a word of eight digits, the first the most significant; zero bytes read as 0.
inline uint64_t valueOfEightDigits(uint64_t w) {
    w = (w & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;
    w = (w & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
    return static_cast<uint32_t>((w & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32);
}

constexpr uint64_t kIntegerPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// Reads a run of digits into the mantissa (which is only used when the digits of the whole
// number are at most 19); returns the end of the run. Eight bytes at a time while eight are
// left: the digits before the first byte that is not one are shifted to the top of the word,
// so that the zero bytes shifted in below them read as leading zeros.
inline const char* digitRun(const char* s, const char* end, uint64_t& mantissa) {
    while (end - s >= 8) {
        const uint64_t w = load8(s);
        const uint64_t stop = nonDigitBytes(w);
        if (stop == 0) {
            mantissa = mantissa * 100000000 + valueOfEightDigits(w);
            s += 8;
            continue;
        }
        const unsigned count = static_cast<unsigned>(__builtin_ctzll(stop)) / 8;
        if (count == 0) return s;
        mantissa = mantissa * kIntegerPowersOfTen[count] + valueOfEightDigits(w << (64 - 8 * count));
        return s + count;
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
        double m = static_cast<double>(static_cast<int64_t>(mantissa));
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

// Runs work(0) .. work(count - 1) on up to `threads` threads (one per piece by default), each
// taking the next piece when it is done with one, so that a thread the machine holds back
// leaves its later pieces to the others; a thread that cannot be started leaves them too.
template <class Work>
void runInThreads(size_t count, Work work, size_t threads = 0) {
    if (threads == 0 || threads > count) threads = count;
    std::atomic<size_t> next{0};
    auto worker = [&]() {
        for (size_t k; (k = next.fetch_add(1)) < count;) work(k);
    };
    std::vector<std::thread> started;
    for (size_t t = 1; t < threads; t++) {
        try {
            started.emplace_back(worker);
        } catch (const std::system_error&) {
            break;
        }
    }
    worker();
    for (std::thread& t : started) t.join();
}

const char kShrank[] = "the file shrank while it was read";
const char kChanged[] = "the file changed while it was read";

// A file's bytes, followed by a zero byte: mapped where the system can map the file (no copy,
// and no fresh memory to be zeroed and freed again), else read whole without zero-filling the
// buffer first. The file stays open while its bytes are in use, so that the reader can tell
// whether it shrank meanwhile.
struct FileBytes {
    std::unique_ptr<char[]> readBytes;
    MappedFile mapped;
    const char* bytes = nullptr;
    size_t size = 0;
    int fd = -1;

    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes() {
        unmapFile(&mapped);
        if (fd >= 0) ::close(fd);
    }
};

// Whether a mapped file shrank while its bytes were parsed: a read fell past its end, or it is
// shorter now (a cut within its last page reads as zero bytes). A file that was read tells so
// itself, when a read comes to its end too early.
bool shrankWhileRead(const FileBytes& data) {
    struct stat st {};
    return data.mapped.bytes &&
           (mappedFileShrank(data.mapped) || (::fstat(data.fd, &st) == 0 && static_cast<size_t>(st.st_size) < data.size));
}

// Reads [offset, offset + length) of the file into `to`; "" or the reason of the failure.
std::string readRange(int fd, char* to, size_t length, size_t offset) {
    size_t got = 0;
    while (got < length) {
        ssize_t r = ::pread(fd, to + got, length - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::strerror(errno);
        if (r == 0) return kShrank;
        got += static_cast<size_t>(r);
    }
    return "";
}

constexpr size_t kReadPart = size_t{16} << 20;

}  // namespace

bool readCsvFilesWithoutMapping = false;
void (*csvLinesCountedHook)(const std::string& path) = nullptr;

namespace {

// Maps the file, or reads it: a large file in parts by several threads at once. The open does
// not wait for a writer when the path has become a FIFO since it was looked at.
bool readWholeFile(const std::string& path, FileBytes& data, std::string& reason) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    data.fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    data.size = static_cast<size_t>(st.st_size);
    if (!readCsvFilesWithoutMapping && mapFile(fd, data.size, &data.mapped)) {
        data.bytes = data.mapped.bytes;
        return true;
    }
    data.readBytes.reset(new char[data.size + 1]);
    size_t parts = std::min<size_t>(std::max(1u, std::min(8u, std::thread::hardware_concurrency())),
                                    data.size / kReadPart + 1);
    std::vector<std::string> problems(parts);
    auto readPart = [&](size_t k) {
        size_t from = data.size * k / parts, to = data.size * (k + 1) / parts;
        problems[k] = readRange(fd, data.readBytes.get() + from, to - from, from);
    };
    runInThreads(parts, readPart);
    for (const std::string& p : problems) {
        if (!p.empty()) {
            reason = p;
            return false;
        }
    }
    data.readBytes[data.size] = '\0';
    data.bytes = data.readBytes.get();
    return true;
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
    nlohmann::json schema = nlohmann::json::parse(bytes.bytes, bytes.bytes + bytes.size, nullptr, false);
    if (shrankWhileRead(bytes)) {
        error = hostMessageText(MSG_BAD_SCHEMA, {schemaPath, kShrank});
        return false;
    }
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
    int64_t room;                       // rows the chunk was given room for
    std::vector<std::string>* turned;   // per variable: the line and value that made it character
    std::vector<char>* numberBefore;    // per variable: a number came before it in the chunk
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
        // More rows than the line ends counted before: the mapped file was written meanwhile.
        if (row == out.room) return in.fail(MSG_READ_FAILED, {in.name, kChanged});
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

// The body of the file in chunks of whole lines (a few per thread, so that the threads finish
// together on a busy machine), read by up to kMostThreads threads. A file with a quote
// anywhere is read in one chunk, since a quoted value may hold a line end.
constexpr size_t kChunkBytes = size_t{4} << 20;
constexpr unsigned kMostThreads = 16;
constexpr unsigned kChunksPerThread = 4;

unsigned readerThreads() { return std::max(1u, std::min(kMostThreads, std::thread::hardware_concurrency())); }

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

// The high bit of each byte of w that equals the byte c (exact: no carry crosses a byte).
inline uint64_t bytesEqual(uint64_t w, char c) {
    const uint64_t x = w ^ (0x0101010101010101ull * static_cast<unsigned char>(c));
    return ~(((x & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | x) & 0x8080808080808080ull;
}

// The sum of the eight bytes of a word.
inline uint64_t sumOfBytes(uint64_t w) {
    w = (w & 0x00FF00FF00FF00FFull) + ((w >> 8) & 0x00FF00FF00FF00FFull);
    return (w * 0x0001000100010001ull) >> 48;
}

// Gives the memory of the whole pages of a chunk of a mapped file back to the system when a
// pass is done with the chunk, however it ends. The pages stay in the system's file cache, and
// a later pass that reads the chunk maps them again. Bytes that were read into memory are kept.
struct ChunkPassed {
    const FileBytes& data;
    const Chunk& chunk;
    ~ChunkPassed() {
        if (!data.mapped.bytes) return;
        const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        const uintptr_t from = (reinterpret_cast<uintptr_t>(chunk.begin) + page - 1) / page * page;
        const uintptr_t to = reinterpret_cast<uintptr_t>(chunk.end) / page * page;
        if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    }
};

// Counts each chunk's line ends (a row ends at each of them) and notes its quotes. One pass
// over the bytes, eight at a time, counts the LFs and notes whether there is a CR or a quote;
// only a chunk with a CR is looked at again, for the CRs that end a line alone.
void countLines(std::vector<Chunk>& chunks, const char* fileEnd) {
    runInThreads(chunks.size(), [&](size_t k) {
        Chunk& ch = chunks[k];
        const char* s = ch.begin;
        size_t lineFeeds = 0;
        uint64_t crOrQuote = 0;
        while (ch.end - s >= 8) {
            uint64_t perByte = 0;   // LFs of up to 255 words, counted in each byte
            for (int words = 0; words < 255 && ch.end - s >= 8; words++, s += 8) {
                const uint64_t w = load8(s);
                perByte += bytesEqual(w, '\n') >> 7;
                crOrQuote |= bytesEqual(w, '\r') | bytesEqual(w, '"');
            }
            lineFeeds += sumOfBytes(perByte);
        }
        for (; s < ch.end; s++) {
            lineFeeds += *s == '\n';
            crOrQuote |= *s == '\r' || *s == '"';
        }
        ch.lineEnds = lineFeeds;
        if (!crOrQuote) return;
        for (s = ch.begin; (s = static_cast<const char*>(std::memchr(s, '\r', static_cast<size_t>(ch.end - s)))); s++)
            if (s + 1 == fileEnd || s[1] != '\n') ch.lineEnds++;
        ch.quoted = std::memchr(ch.begin, '"', static_cast<size_t>(ch.end - ch.begin)) != nullptr;
    }, readerThreads());
}

// Room for the rows of a chunk: one per line end, and one for a last line without one.
size_t rowRoom(const Chunk& ch) {
    bool open = ch.end > ch.begin && ch.end[-1] != '\n' && ch.end[-1] != '\r';
    return ch.lineEnds + (open ? 1 : 0);
}

// The first pass over the body in chunks; then the rows are packed together (a chunk may have
// fewer rows than the line ends it was given room for) and the kinds merged.
bool readAllNumbers(DataSet& ds, const FileBytes& data, std::vector<ColumnKind>& kinds, std::vector<Chunk>& chunks,
                    const char* begin, const char* end, uint32_t firstLine, std::string& error) {
    size_t size = static_cast<size_t>(end - begin);
    chunks = splitBody(begin, end, std::min<size_t>(readerThreads() * kChunksPerThread, size / kChunkBytes + 1));
    countLines(chunks, end);
    if (csvLinesCountedHook) csvLinesCountedHook(ds.path);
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
    // The columns are first written by the threads that fill them, in huge pages where the
    // system has them: fewer page faults now, and fewer pages to free when the data set closes.
    ds.rowLines.resize(room);
    adviseHugePages(ds.rowLines.data(), room * sizeof(uint32_t));
    for (size_t c = 0; c < kinds.size(); c++) {
        if (kinds[c] == CHARACTER) continue;
        ds.variables[c].numbers.resize(room);
        adviseHugePages(ds.variables[c].numbers.data(), room * sizeof(double));
    }

    runInThreads(chunks.size(), [&](size_t k) {
        Chunk& ch = chunks[k];
        ChunkPassed passed{data, ch};
        ChunkOutput out;
        for (size_t c = 0; c < kinds.size(); c++)
            out.numbers.push_back(kinds[c] != CHARACTER ? ds.variables[c].numbers.data() + ch.firstRow : nullptr);
        out.lines = ds.rowLines.data() + ch.firstRow;
        out.room = static_cast<int64_t>(rowRoom(ch));
        ch.turned.assign(kinds.size(), std::string());
        ch.numberBefore.assign(kinds.size(), 0);
        out.turned = &ch.turned;
        out.numberBefore = &ch.numberBefore;
        CsvParser in(ds.displayName, ch.begin, ch.end);
        in.line = ch.firstLine;
        if (!readNumbers(in, ds, ch.kinds, out, ch.rows)) ch.error = in.error;
    }, readerThreads());
    // What a shrunken file left in the bytes is no data: no note of it, the shrink is the failure.
    if (shrankWhileRead(data)) {
        error = hostMessageText(MSG_READ_FAILED, {ds.displayName, kShrank});
        return false;
    }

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

// The values of the character variables in one chunk: per variable its texts one after the
// other, where each row's text ends, and the longest.
struct ChunkTexts {
    std::vector<std::string> text;
    std::vector<std::vector<uint64_t>> ends;
    std::vector<int32_t> longest;
    std::string error;
};

// The texts of a chunk's rows, of which the first pass found `rows`.
bool readChunkTexts(CsvParser& in, const DataSet& ds, const std::vector<Column>& columns,
                    const std::vector<ColumnKind>& kinds, int64_t rows, ChunkTexts& out) {
    const size_t n = ds.variables.size();
    const char* b = nullptr;
    const char* e = nullptr;
    bool rowEnd = false;
    int64_t row = 0;
    while (in.nextRow()) {
        // Rows other than the first pass found: the mapped file was written meanwhile.
        if (row++ == rows) return in.fail(MSG_READ_FAILED, {in.name, kChanged});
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
    return row == rows || in.fail(MSG_READ_FAILED, {in.name, kChanged});
}

// The text pass: the values of the character variables, over the chunks of the first pass
// at once, then joined in the order of the rows. The first failure in file order is reported.
bool readAllTexts(DataSet& ds, const FileBytes& data, const std::vector<Column>& columns,
                  const std::vector<ColumnKind>& kinds, const std::vector<Chunk>& chunks, std::string& error) {
    const size_t n = ds.variables.size();
    std::vector<ChunkTexts> parts(chunks.size());
    runInThreads(chunks.size(), [&](size_t k) {
        const Chunk& ch = chunks[k];
        ChunkPassed passed{data, ch};
        ChunkTexts& t = parts[k];
        t.text.resize(n);
        t.ends.resize(n);
        t.longest.assign(n, 0);
        for (size_t c = 0; c < n; c++)
            if (kinds[c] == CHARACTER) t.ends[c].reserve(static_cast<size_t>(ch.rows));
        CsvParser in(ds.displayName, ch.begin, ch.end);
        in.line = ch.firstLine;
        if (!readChunkTexts(in, ds, columns, kinds, ch.rows, t)) t.error = in.error;
    }, readerThreads());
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

// Parses the CSV file's bytes into the data set: the header, the schema file, then the numbers
// and the texts of the rows.
bool parseCsv(DataSet& ds, const FileBytes& data, const std::string& schemaPath, std::string& error) {
    const char* begin = data.bytes;
    const char* end = begin + data.size;
    if (data.size >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) begin += 3;

    CsvParser header(ds.displayName, begin, end);
    if (!readHeader(header, ds)) {
        error = header.error;
        return false;
    }
    std::vector<Column> columns(ds.variables.size());
    if (!schemaPath.empty() && regularFileExists(schemaPath)) {
        ds.schemaPath = schemaPath;
        if (!readSchema(schemaPath, ds, columns, error)) return false;
    }

    std::vector<ColumnKind> kinds;
    for (const Column& c : columns) kinds.push_back(c.kind);
    std::vector<Chunk> chunks;
    if (!readAllNumbers(ds, data, kinds, chunks, header.p, end, header.line, error)) return false;

    bool anyText = false;
    for (size_t c = 0; c < columns.size(); c++) {
        Variable& v = ds.variables[c];
        v.numeric = kinds[c] != CHARACTER;
        if (!v.numeric) {
            anyText = true;
            v.length = 1;
            v.offsets.reserve(static_cast<size_t>(ds.rows) + 1);
            v.offsets.push_back(0);
        }
    }
    if (anyText) {
        if (!readAllTexts(ds, data, columns, kinds, chunks, error)) return false;
        for (size_t c = 0; c < columns.size(); c++)
            if (columns[c].declaredLength) ds.variables[c].length = columns[c].declaredLength;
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
    const bool parsed = parseCsv(*ds, data, schemaPath, error);
    if (shrankWhileRead(data)) {
        error = hostMessageText(MSG_READ_FAILED, {displayName, kShrank});
        return nullptr;
    }
    if (!parsed) return nullptr;
    return ds;
}

}  // namespace qev
