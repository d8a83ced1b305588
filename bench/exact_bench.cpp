// The exact network and inference on two problems: the ingots data (19 patterns of heat and
// soak, 387 trials; the tests of heat and of soak, each conditioned on the other and the
// intercept) and a synthetic binary design of N subjects over covariates x in 0..4 and z in
// {0, 1} (the test of x given the intercept and z). Reports the time of each engine run.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "exact/network.h"
#include "host/hostcalls.h"
#include "qev/runtime/runtime.h"

// Times zxclmsa on grouped binary data, where each pattern holds covariates, trials and events.
// main starts the run and calls mcn_main before any engine work, then builds the two pattern lists
// and passes each to runEngine. There the patterns become records of a utility file, while the
// observed statistics and their bounds are summed into arrays that the problem and the tests
// header point to. The clock covers the engine call alone, not this preparation. The probability
// handed back belongs to the first listed parameter.
extern "C" const void* mcn_main(HostGlobal* gcbAnchor, void* processAnchor);

namespace {

// y must not exceed m, because runEngine writes m - y as the count of non-events.
struct Pattern {
    std::vector<double> x;   // intercept first
    double m, y;
};

// Runs one single-parameter test per listed parameter; returns seconds, or -1 on failure.
double runEngine(const std::vector<Pattern>& rows, const std::vector<int32_t>& parms, double* probP) {
    const int32_t nparm = static_cast<int32_t>(rows[0].x.size());
    // The accessors such as ExactWorkMin and ExactWorkScale address parts of this one array. It
    // must start at zero, because the loop below adds to the bounds and takes running maxima of
    // the scale.
    std::vector<double> work(6 * nparm + 2, 0.0), t(nparm, 0.0);
    std::vector<int32_t> kinds(nparm, 1);
    ExactProblem p{};
    p.nparm = nparm;
    p.nlev = 2;
    p.nrows = static_cast<int32_t>(rows.size());
    p.work = work.data();
    p.kinds = kinds.data();
    p.sortOn = 1;
    p.maxIter = 100;
    p.maxTime = 604800;
    p.fconv = 1e-8;
    p.xconv = 1e-4;
    UtilFileDesc desc{};
    std::memcpy(desc.type, "UTILITY ", 8);
    desc.flags = 0x80000008u;
    if (xcopen(&p.rowsFile, &desc) != 0) return -1;
    for (const Pattern& r : rows) {
        // A record is the covariates, the non-events, then the events. The ingots pattern 14, 2.2
        // with 2 events in 33 trials becomes 1, 14, 2.2, 31, 2, which is 40 bytes.
        std::vector<double> rec = r.x;
        rec.push_back(r.m - r.y);
        rec.push_back(r.y);
        xcwrite(p.rowsFile, rec.data(), static_cast<int64_t>(rec.size()) * 8);
        // t sums the covariate over events. The bounds sum it over all trials, positive values
        // into the maximum and the others into the minimum, so t lies between them. For heat in
        // the ingots data t is 370, within 0 and 7692.
        for (int32_t j = 0; j < nparm; j++) {
            t[j] += r.y * r.x[j];
            (r.x[j] > 0 ? ExactWorkMax(&p) : ExactWorkMin(&p))[j] += r.m * r.x[j];
            // The scale is the largest absolute covariate value, 51 for heat.
            ExactWorkScale(&p)[j] = std::fmax(ExactWorkScale(&p)[j], std::fabs(r.x[j]));
        }
    }
    // The copies are taken after the last pattern, once the bounds are complete.
    std::memcpy(ExactWorkMinCopy(&p), ExactWorkMin(&p), sizeof(double) * nparm);
    std::memcpy(ExactWorkMaxCopy(&p), ExactWorkMax(&p), sizeof(double) * nparm);
    const size_t n = parms.size();
    std::vector<ExactTest> tests(n);
    std::vector<ExactResult> results(n);
    // The tests point into these vectors, so none may be resized before zxclmsa returns.
    std::vector<int32_t> lists(parms);
    std::vector<ExactRequest> requests(n);
    std::vector<ExactInterval> intervals(n);
    for (size_t i = 0; i < n; i++) {
        tests[i].nparms = 1;
        tests[i].parms = &lists[i];
        tests[i].testsWanted = 1;
        tests[i].estimateKind = 1;
        requests[i] = ExactRequest{nullptr, 1, 0, 0.05};
        tests[i].requests = &requests[i];
        results[i].intervals = &intervals[i];
        tests[i].result = &results[i];
    }
    ExactTestsHeader h{};
    h.nTests = static_cast<int32_t>(n);
    h.observed = t.data();
    h.tests = tests.data();
    auto start = std::chrono::steady_clock::now();
    int32_t rc = zxclmsa(&p, &h);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    xcclose(p.rowsFile);
    *probP = results[0].probP;
    return rc == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const long subjects = argc > 1 ? std::atol(argv[1]) : 200;
    qev::beginRun();
    if (!mcn_main(qev::hostGlobal(), qev::processAnchor())) return 1;

    const double ingots[19][4] = {{7, 1.0, 0, 10}, {7, 1.7, 0, 17}, {7, 2.2, 0, 7}, {7, 2.8, 0, 12},
                                  {7, 4.0, 0, 9}, {14, 1.0, 0, 31}, {14, 1.7, 0, 43}, {14, 2.2, 2, 33},
                                  {14, 2.8, 0, 31}, {14, 4.0, 0, 19}, {27, 1.0, 1, 56}, {27, 1.7, 4, 44},
                                  {27, 2.2, 0, 21}, {27, 2.8, 1, 22}, {27, 4.0, 1, 16}, {51, 1.0, 3, 13},
                                  {51, 1.7, 0, 1}, {51, 2.2, 0, 1}, {51, 4.0, 0, 1}};
    std::vector<Pattern> rows;
    // The table lists events before trials, but Pattern takes m first, hence r[3] before r[2].
    for (const auto& r : ingots) rows.push_back({{1.0, r[0], r[1]}, r[3], r[2]});
    double probP = 0;
    double s = runEngine(rows, {1, 2}, &probP);
    std::printf("ingots, tests of heat and soak: %.3f s (heat probP %.8f)\n", s, probP);

    std::mt19937_64 gen(2026);
    std::vector<Pattern> synth;
    for (int x = 0; x <= 4; x++)
        for (int z = 0; z <= 1; z++) synth.push_back({{1.0, double(x), double(z)}, 0, 0});
    for (long i = 0; i < subjects; i++) {
        Pattern& c = synth[gen() % synth.size()];
        // For x = 2 and z = 1, eta is 0.1 and the event probability about 0.525.
        double eta = -1 + 0.3 * c.x[1] + 0.5 * c.x[2];
        c.m += 1;
        // The shift keeps 53 random bits, which a double holds exactly, and scaling by 2^-53 puts
        // them in [0, 1).
        if (std::ldexp(double(gen() >> 11), -53) < 1 / (1 + std::exp(-eta))) c.y += 1;
    }
    s = runEngine(synth, {1}, &probP);
    std::printf("synthetic, %ld subjects, test of x: %.3f s (probP %.8f)\n", subjects, s, probP);
    return 0;
}
