// Speed of the data input: writes a CSV data set of 1,000,000 rows with 20 numeric covariates,
// one 5-level CLASS variable and a binary response (from a seeded generator) to /tmp, then runs
// qev on it with NOFIT and NOPRINT, so that the run reads, levelizes and writes the analysis
// records of its one BY group, and compares the time with reading the same file through the
// host's data-set service alone. The bytes of the in-memory records come from the run's pool
// high-water mark.
//
//   design_bench [rows]
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "qev/datasets/datasets.h"
#include "qev/runtime/runtime.h"

namespace {

constexpr int kCovariates = 20;
constexpr int kClassLevels = 5;

std::string writeData(const std::string& path, long rows) {
    std::mt19937_64 random(20260119);
    std::normal_distribution<double> normal(0.0, 10.0);
    std::uniform_int_distribution<int> level(0, kClassLevels - 1);
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return "cannot create " + path;
    std::string line = "y,c";
    for (int c = 0; c < kCovariates; c++) line += ",x" + std::to_string(c + 1);
    line += '\n';
    std::fputs(line.c_str(), f);
    char buf[64];
    for (long r = 0; r < rows; r++) {
        line.clear();
        line += (random() & 1) ? '1' : '0';
        line += ",L";
        line += static_cast<char>('1' + level(random));
        for (int c = 0; c < kCovariates; c++) {
            line += ',';
            auto end = std::to_chars(buf, buf + sizeof buf, normal(random), std::chars_format::fixed, 6);
            line.append(buf, end.ptr);
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), f);
    }
    return std::fclose(f) == 0 ? "" : "cannot write " + path;
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads every observation and every value through the host's routines.
double readOnly(const std::string& path) {
    const HostVector& v = *qev::hostGlobal()->vector;
    auto start = std::chrono::steady_clock::now();
    std::string error;
    DataSet* ds = qev::openInputDataSet("'" + path + "'", error);
    if (!ds) return -1;
    int32_t nvars = 0;
    v.xvallv(ds, &nvars);
    double sum = 0;
    v.xopnt(ds);
    while (v.xoget(ds) == 1) {
        for (int32_t j = 3; j <= nvars; j++) {
            double x;
            v.xvget1f(ds, j, &x);
            sum += x;
        }
    }
    qev::closeRunDataSets();
    std::printf("design: read only checksum %.6g\n", sum);
    return seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    namespace fs = std::filesystem;
    std::string dir = "/tmp/qev-design-bench-" + std::to_string(::getpid());
    fs::create_directories(dir);
    std::string path = dir + "/d.csv";
    std::string problem = writeData(path, rows);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    double megabytes = static_cast<double>(fs::file_size(path)) / 1e6;
    double read = readOnly(path);

    fs::path build = fs::canonical(fs::path(argv[0])).parent_path().parent_path();
    std::string json = dir + "/out.json";
    std::string program = "logistic data=d noprint; class c; model y = c";
    for (int c = 0; c < kCovariates; c++) program += " x" + std::to_string(c + 1);
    program += " / nofit; run;";
    std::string cmd = "cd " + dir + " && " + (build / "qev").string() + " --module " + build.string() +
                      " --json " + json + " -e '" + program + "' > /dev/null 2> " + dir + "/log.txt";
    auto start = std::chrono::steady_clock::now();
    int status = std::system(cmd.c_str());
    double run = seconds(start);
    nlohmann::json doc = nlohmann::json::parse(std::ifstream(json), nullptr, false);
    double highWater = doc.is_object() ? doc["runs"][0]["facts"].value("poolHighWater", 0.0) : 0.0;
    // Design columns: 4 for c (5 levels) and 20 covariates; a record adds count, weight, level.
    double values = static_cast<double>(rows) * (kClassLevels - 1 + kCovariates + 3);
    std::printf("design: %ld rows, %.1f MB of CSV, exit status %d\n", rows, megabytes, status);
    std::printf("design: host read of every value %.3f s; qev run (read, levelize, records) %.3f s (%.2f x)\n",
                read, run, run / read);
    std::printf("design: pool high water %.1f MB = %.2f bytes per record value\n", highWater / 1e6,
                highWater / values);
    fs::remove_all(dir);
    return status == 0 ? 0 : 1;
}
