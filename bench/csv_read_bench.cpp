// Reading speed of the data-set service: writes a CSV data set of 1,000,000 rows by 21 numeric
// variables (about 265 MB, from a seeded generator) to /tmp, then times opening it, reading
// every observation and fetching every value through the host's routines.
//
//   csv_read_bench [rows] [repeats]
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <unistd.h>

#include "qev/datasets/datasets.h"
#include "qev/runtime/runtime.h"

namespace {

// Generates a CSV file of mixed number formats and times a full read of it through the host
// vector, keeping the fastest repetition. main has writeData fill the file, then takes its size
// for the throughput figure. Each repetition opens the data set by its quoted path, asks for the
// variable count, starts the observation loop, fetches every cell and closes the data set before
// the clock stops. The file is removed after the last repetition.
constexpr int kColumns = 21;

// Numbers of the usual look of data: a few digits before the point and several after, with
// an occasional integer, large value or missing value.
std::string writeData(const std::string& path, long rows) {
    // The fixed seed repeats the same draws, so runs with the same row count and library read the
    // same bytes.
    std::mt19937_64 random(20260117);
    std::normal_distribution<double> normal(0.0, 250.0);
    std::uniform_int_distribution<int> pick(0, 99);
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return "cannot create " + path;
    std::string line;
    for (int c = 0; c < kColumns; c++) line += (c ? ",x" : "x") + std::to_string(c + 1);
    line += '\n';
    std::fputs(line.c_str(), f);
    char buf[64];
    for (long r = 0; r < rows; r++) {
        line.clear();
        for (int c = 0; c < kColumns; c++) {
            if (c) line += ',';
            // kind runs from 0 to 99: 0 gives a missing value (1%), 1 to 9 an integer (9%), 10 and
            // 11 a large value (2%) and the rest fixed notation (88%).
            int kind = pick(random);
            double x = normal(random);
            std::to_chars_result end{};
            if (kind == 0) {
                line += '.';
                continue;
            } else if (kind < 10) {
                // The cast truncates toward zero, so -0.7 is written as 0.
                end = std::to_chars(buf, buf + sizeof buf, static_cast<long>(x));
            } else if (kind < 12) {
                end = std::to_chars(buf, buf + sizeof buf, x * 1e9, std::chars_format::scientific, 8);
            } else {
                end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 8);
            }
            // to_chars writes no terminating null, so end.ptr marks where the number stops.
            line.append(buf, end.ptr);
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), f);
    }
    return std::fclose(f) == 0 ? "" : "cannot write " + path;
}

}  // namespace

int main(int argc, char** argv) {
    long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    std::string path = "/tmp/qev-csv-bench-" + std::to_string(::getpid()) + ".csv";
    std::string problem = writeData(path, rows);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    FILE* f = std::fopen(path.c_str(), "r");
    std::fseek(f, 0, SEEK_END);
    double megabytes = static_cast<double>(std::ftell(f)) / 1e6;
    std::fclose(f);

    const HostVector& v = *qev::hostGlobal()->vector;
    // Starts above any real duration, so the first repetition replaces it.
    double best = 1e300;
    double checksum = 0;
    long values = 0;
    for (int rep = 0; rep < repeats; rep++) {
        auto start = std::chrono::steady_clock::now();
        std::string error;
        DataSet* ds = qev::openInputDataSet("'" + path + "'", error);
        if (!ds) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        int32_t nvars = 0;
        v.xvallv(ds, &nvars);
        double sum = 0;
        long count = 0;
        v.xopnt(ds);
        while (v.xoget(ds) == 1) {
            for (int32_t j = 1; j <= nvars; j++) {
                double x;
                v.xvget1f(ds, j, &x);
                if (!qev::isMissing(x)) sum += x;
                // Missing values count too, though they stay out of the sum: 1,000,000 rows give
                // 21,000,000 values.
                count++;
            }
        }
        // Closing belongs to the timed span, and the next repetition opens the file afresh.
        qev::closeRunDataSets();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (seconds < best) best = seconds;
        checksum = sum;
        values = count;
    }
    std::remove(path.c_str());
    std::printf("csv_read: %ld rows x %d columns, %.1f MB, %ld values (checksum %.6g)\n", rows,
                kColumns, megabytes, values, checksum);
    std::printf("csv_read: best of %d: %.3f s, %.0f MB/s\n", repeats, best, megabytes / best);
    return 0;
}
