// Cost of the profile-likelihood limits: writes a data set of 100,000 rows by 10 covariates
// with a binary response (seeded), then times whole runs of qev: one that only reads the data
// (NOFIT), one that fits the model, and one that fits it and finds the profile limits of every
// parameter (CLPARM=PL: 22 limits for the intercept and 10 slopes). It reports the limits'
// time in units of one fit (the fit run minus the reading run).
//
//   profile_bench [rows] [repeats]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include <unistd.h>

namespace {

constexpr int kCovariates = 10;

bool writeData(const std::string& path, long rows) {
    std::mt19937_64 random(20260301);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    for (int j = 1; j <= kCovariates; j++) std::fprintf(f, "x%d,", j);
    std::fprintf(f, "y\n");
    for (long i = 0; i < rows; i++) {
        double eta = -0.5, x[kCovariates];
        for (int j = 0; j < kCovariates; j++) {
            x[j] = normal(random);
            eta += 0.15 * (j + 1) * x[j] / kCovariates;
        }
        const int y = uniform(random) < 1.0 / (1.0 + std::exp(-eta)) ? 1 : 0;
        for (int j = 0; j < kCovariates; j++) std::fprintf(f, "%.6f,", x[j]);
        std::fprintf(f, "%d\n", y);
    }
    return std::fclose(f) == 0;
}

std::string qevPath() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "qev";
    self[n] = 0;
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../qev";
}

// Seconds of the fastest of `repeats` runs of the statements.
double timeRun(const std::string& qev, const std::string& dir, const std::string& statements, int repeats) {
    const std::string command = "cd " + dir + " && " + qev + " --listing - --log /dev/null -e '" + statements +
                                "' > /dev/null";
    double best = 1e300;
    for (int r = 0; r < repeats; r++) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "the run failed: %s\n", command.c_str());
            std::exit(1);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = took.count() < best ? took.count() : best;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 100000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    char pattern[] = "/tmp/profile_bench_XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir || !writeData(std::string(dir) + "/data.csv", rows)) {
        std::fprintf(stderr, "cannot write the data\n");
        return 1;
    }
    const std::string qev = qevPath();
    std::string model = "MODEL y =";
    for (int j = 1; j <= kCovariates; j++) model += " x" + std::to_string(j);
    const std::string head = "LOGISTIC DATA=data DESCENDING";
    const double read = timeRun(qev, dir, head + " NOFIT; " + model + "; RUN;", repeats);
    const double fit = timeRun(qev, dir, head + "; " + model + " / NORANKCORR$; RUN;", repeats);
    const double limits = timeRun(qev, dir, head + "; " + model + " / NORANKCORR$ CLPARM=PL; RUN;", repeats);
    const double fitOnly = fit - read, limitsOnly = limits - fit;
    std::printf("rows %ld, covariates %d: read %.3f s, fit %.3f s, 22 profile limits %.3f s = %.1f fits\n", rows,
                kCovariates, read, fitOnly, limitsOnly, limitsOnly / fitOnly);
    std::string cleanup = std::string("rm -rf ") + dir;
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
