// Feeds arbitrary bytes to the data-set reader as a CSV file (and, after a NUL byte, as its
// schema file), then writes what was read as an output data set and reads that back. Every
// input must end in a data set or a message, never in a crash, a sanitizer report or a hang;
// a data set written whole must read back with its rows, its variables and its numbers.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qev/datasets/datasets.h"
#include "qev/datasets/store.h"
#include "qev/messages/messages.h"
#include "qev/output/output.h"
#include "qev/runtime/runtime.h"

namespace {

std::string directory;

void setUpOnce() {
    if (!directory.empty()) return;
    // A memory-backed folder where there is one: every commit syncs its files.
    directory = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/qev-fuzz-csv-" +
                std::to_string(::getpid());
    std::string mk = "mkdir -p " + directory;
    if (std::system(mk.c_str()) != 0) std::abort();
    qev::setLibrary("fz", directory);
    qev::setLogFile("/dev/null");
    qev::keepItemsForDocuments(false);
}

void writeBytes(const std::string& path, const char* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

bool sameNumber(double a, double b) {
    if (qev::isMissing(a) || qev::isMissing(b)) return qev::isMissing(a) && qev::isMissing(b);
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Writes the data set as fz.out and checks what reads back.
void writeAndReadBack(DataSet* in) {
    std::string error;
    DataSet* out = qev::createOutputDataSet("fz.out", error);
    if (!out) std::abort();
    for (const qev::Variable& v : in->variables) {
        qev::OutputVariableSpec spec{v.name, v.numeric, v.numeric ? 8 : std::max<int32_t>(v.length, 1), v.label,
                                     qev::formatText(v)};
        if (qev::addOutputVariable(out, spec, error) == 0) {
            qev::abandonOutputDataSet(out);
            return;
        }
    }
    for (int64_t r = 0; r < in->rows; r++) {
        for (size_t i = 0; i < in->variables.size(); i++) {
            const qev::Variable& v = in->variables[i];
            const int number = static_cast<int>(i) + 1;
            if (v.numeric) {
                qev::setOutputNumber(out, number, v.numbers[static_cast<size_t>(r)]);
            } else {
                std::string_view text = qev::characterValue(v, r);
                qev::setOutputText(out, number, text.data(), text.size());
            }
        }
        if (!qev::appendOutputRow(out, error)) std::abort();
    }
    if (!qev::commitOutputDataSet(out, error)) std::abort();

    DataSet* back = qev::openInputDataSet("fz.out", error);
    if (!back) {
        std::fprintf(stderr, "the written data set does not read back: %s\n", error.c_str());
        std::abort();
    }
    if (back->rows != in->rows || back->variables.size() != in->variables.size()) std::abort();
    for (size_t i = 0; i < in->variables.size(); i++) {
        const qev::Variable& a = in->variables[i];
        const qev::Variable& b = back->variables[i];
        if (a.numeric != b.numeric) std::abort();
        if (!a.numeric) continue;
        for (int64_t r = 0; r < in->rows; r++)
            if (!sameNumber(a.numbers[static_cast<size_t>(r)], b.numbers[static_cast<size_t>(r)])) std::abort();
    }
    qev::closeDataSet(back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setUpOnce();
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(bytes, 0, size);
    const size_t csvSize = nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : size;
    writeBytes(directory + "/in.csv", bytes, csvSize);
    std::string schema = directory + "/in.schema.json";
    if (nul) writeBytes(schema, bytes + csvSize + 1, size - csvSize - 1);
    else std::remove(schema.c_str());

    std::string error;
    if (DataSet* in = qev::openInputDataSet("fz.in", error)) writeAndReadBack(in);
    qev::closeRunDataSets();
    return 0;
}
