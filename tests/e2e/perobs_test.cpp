// The OUTPUT data set and the classification table of whole runs, against values computed
// here from the case's data alone: a logistic fit by Newton's method written for the test
// (checked against the reference estimates), its covariance (X'WX)^-1, the hat diagonal of
// the weighted design, residuals, deletion statistics and DFBETAs, and the classification
// counts of the one-step deleted probabilities on the documented cut-point grid.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/support/run_qev.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using Vec = std::vector<double>;
using Mat = std::vector<Vec>;

// An absent column and a missing cell both read as NaN. Comparisons with NaN are false, so near()
// and EXPECT_EQ fail on such a value rather than letting it pass.
const double NaN = std::nan("");

Json loadExpected(const std::string& name) {
    std::ifstream in(caseDir(name) + "/expected.json");
    return Json::parse(in);
}

// A CSV file as named columns of numbers ("" and "." are NaN) and of raw texts.
struct Csv {
    // Header cells, in file order. They give the index into every row, though a row may hold fewer
    // cells than there are names.
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows;
    // Matches the exact spelling, case included, and returns the first hit. The -1 for an absent
    // name is a real answer here: num() turns it into NaN, and the events/trials test uses it to
    // show that _FROM_ is not written.
    int col(const std::string& n) const {
        for (size_t i = 0; i < names.size(); i++)
            if (names[i] == n) return static_cast<int>(i);
        return -1;
    }
    // The row must exist, but the column need not, and neither must a short row reach it: both
    // cases give NaN. Text that does not start with a number makes std::stod throw, so columns
    // such as _LEVEL_ and _INTO_ are compared through rows instead.
    double num(size_t r, const std::string& n) const {
        const int c = col(n);
        if (c < 0 || static_cast<size_t>(c) >= rows[r].size()) return NaN;
        const std::string& s = rows[r][static_cast<size_t>(c)];
        if (s.empty() || s == ".") return NaN;
        return std::stod(s);
    }
};

// Splits on bare commas and does not interpret quotes, so it suits only files whose cells hold no
// comma. A file that cannot be opened gives no names and no rows, which the row count assertions
// of the tests then report.
Csv readCsv(const std::string& path) {
    Csv csv;
    std::ifstream in(path);
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        // Without this, the last header name of a file with CRLF line ends would keep the '\r' and
        // col() would not find it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> cells;
        std::stringstream s(line);
        std::string c;
        while (std::getline(s, c, ',')) cells.push_back(c);
        // std::getline yields no cell after a final comma: "1," splits into "1" alone. The empty
        // cell is added here so that the row keeps its full width and its last value reads as
        // missing.
        if (!line.empty() && line.back() == ',') cells.push_back("");
        if (first) csv.names = cells;
        else csv.rows.push_back(cells);
        first = false;
    }
    return csv;
}

// Both tails are well behaved: for a very negative x the exponential overflows to infinity and the
// result is 0, not NaN.
double logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// Inverse of a small symmetric positive definite matrix by Gauss-Jordan elimination.
Mat inverse(Mat a) {
    // The argument is a copy because the elimination reduces it to the identity. The matrix must
    // be non-singular, since nothing here stops a division by a zero pivot.
    const size_t n = a.size();
    Mat inv(n, Vec(n, 0.0));
    // inv starts as the identity and receives every row operation applied to a, so it holds the
    // inverse once a has become the identity.
    for (size_t i = 0; i < n; i++) inv[i][i] = 1.0;
    for (size_t c = 0; c < n; c++) {
        // Partial pivoting: the largest remaining entry of the column becomes the divisor, which
        // limits rounding error when the covariates have very different sizes.
        size_t pivot = c;
        for (size_t r = c + 1; r < n; r++)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        std::swap(a[c], a[pivot]);
        std::swap(inv[c], inv[pivot]);
        // The pivot is saved first because the loop overwrites a[c][c] with 1 at j = c, and the
        // later columns would then be divided by 1.
        const double d = a[c][c];
        for (size_t j = 0; j < n; j++) {
            a[c][j] /= d;
            inv[c][j] /= d;
        }
        for (size_t r = 0; r < n; r++) {
            if (r == c) continue;
            // Saved for the same reason as the pivot: a[r][c] becomes 0 at j = c, while the
            // columns after it and all of inv still need the old factor.
            const double f = a[r][c];
            for (size_t j = 0; j < n; j++) {
                a[r][j] -= f * a[c][j];
                inv[r][j] -= f * inv[c][j];
            }
        }
    }
    return inv;
}

// Binomial logistic regression of events e out of n on the rows of X, by Newton's method to
// a step below 1e-13; beta and the covariance (X'WX)^-1 at the solution.
struct Fit {
    Vec beta;
    // Formed from the information at the start of the last iteration, so it lags beta by one step.
    // That step is below 1e-13 on convergence, which is far inside the tolerances used here.
    Mat V;
};

// Starts from beta = 0, where every probability is 0.5. For an intercept alone with 1 event in 4
// trials, the gradient is 1 - 4 * 0.5 = -1 and the information 4 * 0.25 = 1, so the first step
// leads to -1, on the way to log(1/3) = -1.0986. X needs at least one row, as the number of
// parameters is taken from the first.
Fit fitLogistic(const Mat& X, const Vec& e, const Vec& n) {
    const size_t p = X[0].size();
    Fit f;
    f.beta.assign(p, 0.0);
    for (int it = 0; it < 100; it++) {
        Mat info(p, Vec(p, 0.0));
        Vec g(p, 0.0);
        for (size_t i = 0; i < X.size(); i++) {
            double eta = 0.0;
            for (size_t j = 0; j < p; j++) eta += X[i][j] * f.beta[j];
            const double pr = logistic(eta);
            for (size_t j = 0; j < p; j++) {
                // Gradient of the log likelihood, observed minus expected events times the
                // covariate. The information on the next line uses the same probability, so both
                // belong to the beta this iteration began with.
                g[j] += (e[i] - n[i] * pr) * X[i][j];
                for (size_t k = 0; k < p; k++) info[j][k] += n[i] * pr * (1.0 - pr) * X[i][j] * X[i][k];
            }
        }
        f.V = inverse(info);
        double step = 0.0;
        // The gradient and V stay fixed during this loop, so updating beta in place does not
        // disturb the steps of the later coefficients.
        for (size_t j = 0; j < p; j++) {
            double d = 0.0;
            for (size_t k = 0; k < p; k++) d += f.V[j][k] * g[k];
            f.beta[j] += d;
            step = std::fmax(step, std::fabs(d));
        }
        // The largest absolute change of any coefficient decides, so a single one still moving
        // keeps the iteration going, up to 100 rounds.
        if (step < 1e-13) break;
    }
    return f;
}

// The per-observation statistics of one row, from the formulas of logistic diagnostics.
struct ObsStats {
    // pDeleted is meaningful only for rows of a single trial. The events/trials test forms its own
    // deleted probability, because there one trial leaves the row and not the whole row.
    double eta, se, p, lo, hi, reschi, resdev, h, c, cbar, difdev, difchisq, pDeleted;
    Vec dfbeta;
};

// z affects only lo and hi. Callers that do not compare the limits pass 1.96 without any effect on
// the other statistics.
ObsStats statistics(const Fit& f, const Vec& x, double e, double n, double z) {
    const size_t p = x.size();
    ObsStats s;
    s.eta = 0.0;
    for (size_t j = 0; j < p; j++) s.eta += x[j] * f.beta[j];
    // V times x is kept because it serves twice: x'Vx is the variance of the linear predictor, and
    // its single elements give the DFBETAs.
    Vec Vx(p, 0.0);
    double q = 0.0;
    for (size_t j = 0; j < p; j++) {
        for (size_t k = 0; k < p; k++) Vx[j] += f.V[j][k] * x[k];
        q += x[j] * Vx[j];
    }
    s.se = std::sqrt(q);
    s.p = logistic(s.eta);
    // The limits are formed on the linear predictor and then transformed, so they stay between 0
    // and 1 and are in general not symmetric about p.
    s.lo = logistic(s.eta - z * s.se);
    s.hi = logistic(s.eta + z * s.se);
    // The binomial variance of the event count. It is also the row's weight in X'WX, which is why
    // v times q further down is the hat diagonal.
    const double v = n * s.p * (1.0 - s.p);
    s.reschi = (e - n * s.p) / std::sqrt(v);
    // With e = 0 or e = n the general formula would compute 0 times log(0), which is NaN, so the
    // vanishing term is left out. For e = 0, n = 1 and p = 0.2 the residual is -sqrt(-2 log 0.8) =
    // -0.668, negative because fewer events occurred than expected.
    if (e == 0.0) s.resdev = -std::sqrt(-2.0 * n * std::log(1.0 - s.p));
    else if (e == n) s.resdev = std::sqrt(-2.0 * n * std::log(s.p));
    else {
        const double y = e / n;
        const double half = e * std::log(y / s.p) + (n - e) * std::log((1.0 - y) / (1.0 - s.p));
        // The square root loses the direction, so the sign is restored from whether the observed
        // proportion lies above the fitted one.
        s.resdev = (y > s.p ? 1.0 : -1.0) * std::sqrt(2.0 * half);
    }
    s.h = v * q;   // diagonal of W^1/2 X (X'WX)^-1 X' W^1/2
    // For one trial with e = 0, p = 0.2 and h = 0.1, reschi is -0.2 / 0.4 = -0.5, so cbar = 0.25 *
    // 0.1 / 0.9 = 0.0278, c = 0.0309 and difchisq = 0.25 / 0.9 = 0.2778, which equals reschi
    // squared plus cbar.
    s.cbar = s.reschi * s.reschi * s.h / (1.0 - s.h);
    s.c = s.cbar / (1.0 - s.h);
    s.difdev = s.resdev * s.resdev + s.cbar;
    s.difchisq = s.reschi * s.reschi / (1.0 - s.h);
    // The approximate change of each coefficient when the row is left out, in units of that
    // coefficient's standard error. The order is that of the columns of X.
    for (size_t j = 0; j < p; j++)
        s.dfbeta.push_back((e - n * s.p) / (1.0 - s.h) * Vx[j] / std::sqrt(f.V[j][j]));
    // One-step deletion of a single observation (n = 1).
    s.pDeleted = logistic(s.eta - q * (e - s.p) / (1.0 - q * s.p * (1.0 - s.p)));
    return s;
}

// The tolerance is relative, but the reference value counts as at least 1e-3, so that a value near
// zero need not match to impossible precision. With 2e-6, a wanted 250 allows 5e-4 and a wanted 0
// allows 2e-9. A NaN on either side fails.
void near(double got, double want, double relative, const std::string& what) {
    EXPECT_LE(std::fabs(got - want), relative * std::fmax(std::fabs(want), 1e-3)) << what << ": got " << got
                                                                                  << " want " << want;
}

// Each run writes its output next to a private copy of the data, so the case directory stays
// unchanged. Overwriting lets a loop ask for the same name and tag repeatedly even if data.csv is
// already there.
std::string copyCase(const std::string& name, const std::string& tag) {
    const std::string dir = makeTempDir("perobs-" + name + "-" + tag);
    fs::copy_file(caseDir(name) + "/data.csv", dir + "/data.csv", fs::copy_options::overwrite_existing);
    return dir;
}

// birthwt: low = age lwt race smoke ptl ht ui, race by reference coding against its first
// level, the event low = 1.
struct Birthwt {
    Csv data;
    Mat X;
    Vec e, n;
    Fit fit;
};

// The column order of X is a contract: it must match the order of the reference parameters and of
// the DFBETA names in the tests, which are paired with it by index alone.
Birthwt birthwt() {
    Birthwt b;
    b.data = readCsv(caseDir("birthwt_logit") + "/data.csv");
    for (size_t r = 0; r < b.data.rows.size(); r++) {
        // Race 1 is the reference level and gets 0 in both indicator columns; race 2 sets the
        // fourth column of the row and race 3 the fifth.
        const double race = b.data.num(r, "race");
        b.X.push_back({1.0, b.data.num(r, "age"), b.data.num(r, "lwt"), race == 2 ? 1.0 : 0.0, race == 3 ? 1.0 : 0.0,
                       b.data.num(r, "smoke"), b.data.num(r, "ptl"), b.data.num(r, "ht"), b.data.num(r, "ui")});
        b.e.push_back(b.data.num(r, "low"));
        b.n.push_back(1.0);
    }
    b.fit = fitLogistic(b.X, b.e, b.n);
    return b;
}

// The MODEL statement is left open on purpose: each test appends its own options after a slash and
// then the semicolon. The CLASS coding must agree with the indicators built in birthwt().
const char* const BIRTHWT_MODEL =
    "CLASS race / PARAM=REF REF=FIRST; MODEL low = age lwt race smoke ptl ht ui";

// Supports the other birthwt tests: if this one fails, their expected values are in doubt as well,
// not only the program's output.
TEST(PerObservation, TheTestFitReproducesTheReferenceEstimates) {
    const Birthwt b = birthwt();
    const Json parms = loadExpected("birthwt_logit")["values"]["parameters"];
    ASSERT_EQ(parms.size(), b.fit.beta.size());
    for (size_t j = 0; j < parms.size(); j++) {
        near(b.fit.beta[j], parms[j]["estimate"].get<double>(), 1e-7, "estimate");
        near(std::sqrt(b.fit.V[j][j]), parms[j]["stderr"].get<double>(), 1e-6, "stderr");
    }
}

TEST(PerObservation, OutputStatisticsOfABinaryModelMatchAnIndependentComputation) {
    const Birthwt b = birthwt();
    const std::string dir = copyCase("birthwt_logit", "out");
    // The tight GCONV makes the program iterate close enough to the maximum for a comparison at
    // 2e-6. ALPHA=0.1 asks for 90% limits and has to agree with z90 below, and DESCENDING makes
    // low = 1 the event, as in birthwt().
    QevResult r = runQev({"-e", std::string("LOGISTIC DATA=data DESCENDING; ") + BIRTHWT_MODEL +
                                    " / GCONV=1E-12; OUTPUT OUT=o P=phat L=lo U=hi XBETA=xb STDXBETA=sxb RESCHI=rc "
                                    "RESDEV=rd H=h C=c CBAR=cb DIFDEV=dd DIFCHISQ=dc DFBETAS=_ALL_ / ALPHA=0.1; RUN;"},
                         dir);
    ASSERT_EQ(r.status, 0) << r.log;
    const Csv out = readCsv(dir + "/o.csv");
    ASSERT_EQ(out.rows.size(), b.X.size());
    // Follows the columns of birthwt().X, since entry j is compared with dfbeta[j]; race2 and
    // race3 are the two indicators.
    const std::vector<std::string> dfbetas = {"DFBETA_INTERCEPT", "DFBETA_age", "DFBETA_lwt", "DFBETA_race2",
                                              "DFBETA_race3", "DFBETA_smoke", "DFBETA_ptl", "DFBETA_ht", "DFBETA_ui"};
    // The 0.95 quantile of the standard normal distribution, which leaves 5% in each tail for
    // ALPHA=0.1.
    const double z90 = 1.6448536269514722;
    for (size_t i = 0; i < b.X.size(); i++) {
        const ObsStats s = statistics(b.fit, b.X[i], b.e[i], 1.0, z90);
        const std::string at = " row " + std::to_string(i + 1);
        EXPECT_EQ(out.num(i, "low"), b.e[i]) << "input variables are copied" << at;
        EXPECT_EQ(out.rows[i][static_cast<size_t>(out.col("_LEVEL_"))], "1") << "the event level" << at;
        const double tol = 2e-6;
        near(out.num(i, "xb"), s.eta, tol, "xbeta" + at);
        near(out.num(i, "sxb"), s.se, tol, "stdxbeta" + at);
        near(out.num(i, "phat"), s.p, tol, "predicted" + at);
        near(out.num(i, "lo"), s.lo, tol, "lower" + at);
        near(out.num(i, "hi"), s.hi, tol, "upper" + at);
        near(out.num(i, "rc"), s.reschi, tol, "reschi" + at);
        near(out.num(i, "rd"), s.resdev, tol, "resdev" + at);
        near(out.num(i, "h"), s.h, tol, "h" + at);
        near(out.num(i, "c"), s.c, tol, "c" + at);
        near(out.num(i, "cb"), s.cbar, tol, "cbar" + at);
        near(out.num(i, "dd"), s.difdev, tol, "difdev" + at);
        near(out.num(i, "dc"), s.difchisq, tol, "difchisq" + at);
        for (size_t j = 0; j < dfbetas.size(); j++) near(out.num(i, dfbetas[j]), s.dfbeta[j], 1e-5, dfbetas[j] + at);
    }
}

// beetle: killed/trials = dose.
struct Beetle {
    Mat X;
    Vec e, n;
    Fit fit;
};

// Each row stands for a whole group: killed is the event count e and trials the denominator n, so
// the weights and residuals carry n instead of 1.
Beetle beetle() {
    const Csv data = readCsv(caseDir("beetle_trials_logit") + "/data.csv");
    Beetle b;
    for (size_t r = 0; r < data.rows.size(); r++) {
        b.X.push_back({1.0, data.num(r, "dose")});
        b.e.push_back(data.num(r, "killed"));
        b.n.push_back(data.num(r, "trials"));
    }
    b.fit = fitLogistic(b.X, b.e, b.n);
    return b;
}

TEST(PerObservation, EventsTrialsDiagnosticsUseTheBinomialForms) {
    const Beetle b = beetle();
    const Mat& X = b.X;
    const Vec &e = b.e, &n = b.n;
    const Fit& fit = b.fit;
    const std::string dir = copyCase("beetle_trials_logit", "out");
    QevResult r = runQev({"-e", "LOGISTIC DATA=data; MODEL killed/trials = dose / GCONV=1E-14; OUTPUT OUT=o P=p "
                                "RESCHI=rc RESDEV=rd H=h DIFDEV=dd DIFCHISQ=dc DFBETAS=_ALL_ PREDPROBS=X; RUN;"},
                         dir);
    ASSERT_EQ(r.status, 0) << r.log;
    const Csv out = readCsv(dir + "/o.csv");
    ASSERT_EQ(out.rows.size(), X.size());
    EXPECT_EQ(out.col("_FROM_"), -1) << "no _FROM_ for events/trials";
    EXPECT_EQ(out.col("_LEVEL_"), -1);
    EXPECT_GE(out.col("XP_Nonevent_R1N"), 0);
    for (size_t i = 0; i < X.size(); i++) {
        const ObsStats s = statistics(fit, X[i], e[i], n[i], 1.96);
        const std::string at = " row " + std::to_string(i + 1);
        near(out.num(i, "p"), s.p, 2e-6, "predicted" + at);
        near(out.num(i, "rc"), s.reschi, 2e-6, "reschi" + at);
        near(out.num(i, "rd"), s.resdev, 2e-6, "resdev" + at);
        near(out.num(i, "h"), s.h, 2e-6, "h" + at);
        near(out.num(i, "dd"), s.difdev, 2e-6, "difdev" + at);
        near(out.num(i, "dc"), s.difchisq, 2e-6, "difchisq" + at);
        near(out.num(i, "DFBETA_dose"), s.dfbeta[1], 1e-5, "dfbeta" + at);
        // One event removed: the weight of one trial, the residual 1 - p.
        double q = 0.0;
        // Recomputes x'Vx, which statistics() uses internally but does not return.
        for (size_t j = 0; j < 2; j++)
            for (size_t k = 0; k < 2; k++) q += X[i][j] * fit.V[j][k] * X[i][k];
        // The residual and weight are those of one trial although the row holds several. With eta
        // = 0, p = 0.5 and q = 0.1 the shift is 0.05 / 0.975 = 0.0513, which lowers the
        // probability from 0.5 to 0.4872.
        const double pE = logistic(s.eta - q * (1.0 - s.p) / (1.0 - q * s.p * (1.0 - s.p)));
        near(out.num(i, "XP_Event_R1E"), pE, 2e-6, "xp event removed" + at);
        near(out.num(i, "XP_Nonevent_R1E"), 1.0 - pE, 2e-6, "xp nonevent, event removed" + at);
    }
}

// A table's column positions by name.
std::map<std::string, size_t> columnsOf(const Json& table) {
    // If a name occurred twice, the later position would win. Lookups through at() throw on an
    // unknown name, whereas operator[] would insert position 0 and read the wrong column.
    std::map<std::string, size_t> at;
    for (size_t c = 0; c < table["columns"].size(); c++) at[table["columns"][c]["name"]] = c;
    return at;
}

// The Classification table's rows: ProbLevel and the four counts.
struct CtRow {
    // "Incorrect" refers to the prediction: ie counts nonevents predicted as events, and in counts
    // events predicted as nonevents. The field order must match the braced list in tableRows().
    double cut, ce, cn, ie, in;
};

// Reads the first Classification table only. Without one the result is empty, so the caller's row
// count assertion reports it.
std::vector<CtRow> tableRows(const QevResult& r) {
    std::vector<CtRow> rows;
    const std::vector<Json> tables = tablesNamed(r.json["runs"][0], "Classification");
    if (tables.empty()) return rows;
    const Json& t = tables[0];
    std::map<std::string, size_t> at = columnsOf(t);
    for (const Json& row : t["rows"]) {
        // A cell that is not a number becomes NaN, which then fails the comparison instead of
        // throwing in the JSON library.
        auto get = [&](const char* name) { return row[at.at(name)].is_number() ? row[at.at(name)].get<double>() : NaN; };
        rows.push_back({get("ProbLevel"), get("CorrectEvents"), get("CorrectNonevents"), get("IncorrectEvents"),
                        get("IncorrectNonevents")});
    }
    return rows;
}

TEST(Classification, GridCountsFollowTheDeletedProbabilities) {
    const Birthwt b = birthwt();
    Vec pd;
    double pmin = 1.0, pmax = 0.0;
    for (size_t i = 0; i < b.X.size(); i++) {
        pd.push_back(statistics(b.fit, b.X[i], b.e[i], 1.0, 1.96).pDeleted);
        pmin = std::fmin(pmin, pd.back());
        pmax = std::fmax(pmax, pd.back());
    }
    // The grid: 0.02 trunc(50 pmin) upward by 0.02 until it covers pmax.
    const int lo = static_cast<int>(50.0 * pmin);
    int hi = static_cast<int>(50.0 * pmax);
    // The slack of 1e-12 avoids an extra row when pmax sits on a grid point but for rounding, and
    // the bound of 50 keeps the last cut-point at 1.
    if (hi < 50 && pmax - 0.02 * hi > 1e-12) hi++;
    const std::string dir = copyCase("birthwt_logit", "ctable");
    QevResult r = runQev({"-e", std::string("LOGISTIC DATA=data DESCENDING; ") + BIRTHWT_MODEL +
                                    " / CTABLE GCONV=1E-12; RUN;"},
                         dir);
    ASSERT_EQ(r.status, 0) << r.log;
    const std::vector<CtRow> rows = tableRows(r);
    ASSERT_EQ(rows.size(), static_cast<size_t>(hi - lo + 1));
    double cut = 0.02 * lo;
    for (const CtRow& row : rows) {
        // Compared with a tolerance because cut is built by repeated addition and gathers rounding
        // error; the counts below are whole numbers and are compared exactly.
        EXPECT_NEAR(row.cut, cut, 1e-12);
        double ce = 0, cn = 0, ie = 0, in = 0;
        for (size_t i = 0; i < pd.size(); i++) {
            // A probability equal to the cut-point counts as a predicted event.
            const bool predicted = pd[i] >= cut;
            // The conditional selects which counter is incremented, so each observation lands in
            // exactly one of the four.
            if (b.e[i] == 1.0) (predicted ? ce : in) += 1;
            else (predicted ? ie : cn) += 1;
        }
        EXPECT_EQ(row.ce, ce) << "cut " << cut;
        EXPECT_EQ(row.cn, cn) << "cut " << cut;
        EXPECT_EQ(row.ie, ie) << "cut " << cut;
        EXPECT_EQ(row.in, in) << "cut " << cut;
        cut += 0.02;
    }
}

TEST(Classification, PprobAndPeventGiveBlocksWithBayesRates) {
    const Birthwt b = birthwt();
    const std::string dir = copyCase("birthwt_logit", "pprob");
    QevResult r = runQev({"-e", std::string("LOGISTIC DATA=data DESCENDING; ") + BIRTHWT_MODEL +
                                    " / CTABLE PPROB=(0.5 0.25) PEVENT=(0.1 0.3) GCONV=1E-12; RUN;"},
                         dir);
    ASSERT_EQ(r.status, 0) << r.log;
    const std::vector<Json> tables = tablesNamed(r.json["runs"][0], "Classification");
    ASSERT_EQ(tables.size(), 1u);
    const Json& t = tables[0];
    std::map<std::string, size_t> at = columnsOf(t);
    ASSERT_EQ(t["rows"].size(), 4u) << "two prior blocks of two cut-points";
    const double cuts[2] = {0.5, 0.25}, priors[2] = {0.1, 0.3};
    for (size_t row = 0; row < 4; row++) {
        // The prior is the outer loop and the cut-point the inner one, both in the order given in
        // the program, not sorted: row 2 has cut 0.5 with prior 0.3.
        const double cut = cuts[row % 2], pi = priors[row / 2];
        double ce = 0, cn = 0, ie = 0, in = 0;
        for (size_t i = 0; i < b.X.size(); i++) {
            const bool predicted = statistics(b.fit, b.X[i], b.e[i], 1.0, 1.96).pDeleted >= cut;
            if (b.e[i] == 1.0) (predicted ? ce : in) += 1;
            else (predicted ? ie : cn) += 1;
        }
        const Json& cells = t["rows"][row];
        EXPECT_EQ(cells[at.at("ProbLevel")].get<double>(), cut);
        EXPECT_EQ(cells[at.at("ProbEvent")].get<double>(), pi);
        EXPECT_EQ(cells[at.at("CorrectEvents")].get<double>(), ce);
        EXPECT_EQ(cells[at.at("IncorrectEvents")].get<double>(), ie);
        // Bayes' rule with the prior: sensitivity se, false positive rate fpr.
        const double se = ce / (ce + in), fpr = ie / (ie + cn);
        // The chance of a predicted event under the prior. With pi = 0.1, se = 0.6 and fpr = 0.2
        // it is 0.06 + 0.18 = 0.24, so Correct is 78, FalsePositive 100 * 0.18 / 0.24 = 75 and
        // FalseNegative 100 * 0.04 / 0.76 = 5.26.
        const double ppos = pi * se + (1 - pi) * fpr;
        EXPECT_NEAR(cells[at.at("Correct")].get<double>(), 100 * (pi * se + (1 - pi) * (1 - fpr)), 1e-9);
        EXPECT_NEAR(cells[at.at("FalsePositive")].get<double>(), 100 * (1 - pi) * fpr / ppos, 1e-9);
        EXPECT_NEAR(cells[at.at("FalseNegative")].get<double>(), 100 * pi * (1 - se) / (1 - ppos), 1e-9);
        EXPECT_NEAR(cells[at.at("Sensitivity")].get<double>(), 100 * se, 1e-9);
    }
}

// Observations that cannot be scored: a missing covariate leaves every statistic missing, a
// missing response keeps the predictions and loses the diagnostics.
TEST(PerObservation, UnscorableObservationsStillGetTheirRows) {
    const std::string dir = makeTempDir("perobs-paths");
    // Row index 8 lacks y and row index 9 lacks x. In the complete rows the x values of events and
    // nonevents overlap, so the maximum likelihood estimates are finite.
    writeFile(dir + "/d.csv",
              "y,x\n1,0.5\n0,1.5\n1,2.0\n0,2.5\n1,3.0\n0,0.2\n1,1.1\n0,3.2\n,1.0\n1,\n1,2.2\n0,1.7\n");
    QevResult r = runQev({"-e", "LOGISTIC DATA=d DESCENDING; MODEL y = x; OUTPUT OUT=o P=p XBETA=xb H=h RESCHI=rc; RUN;"},
                         dir);
    ASSERT_EQ(r.status, 0) << r.log;
    const Csv out = readCsv(dir + "/o.csv");
    ASSERT_EQ(out.rows.size(), 12u) << "every observation gets its row";
    EXPECT_TRUE(std::isnan(out.num(9, "p")) && std::isnan(out.num(9, "h"))) << "missing x";
    EXPECT_FALSE(std::isnan(out.num(8, "p"))) << "missing response: predicted";
    EXPECT_NEAR(out.num(8, "p"), logistic(out.num(8, "xb")), 1e-12);
    EXPECT_TRUE(std::isnan(out.num(8, "h")) && std::isnan(out.num(8, "rc"))) << "missing response: no diagnostics";
    // A complete row as a control, so that the checks above cannot pass merely because h is
    // missing everywhere.
    EXPECT_FALSE(std::isnan(out.num(0, "h")));
}

}  // namespace

namespace {

// An ordinal response: one row per cumulative level, cumulative probabilities F(alpha_j + x'b)
// from the reference estimates, the individual ones their differences, _INTO_ the most probable.
TEST(PerObservation, AnOrdinalResponseGetsOneRowPerCumulativeLevel) {
    // Used by position: 0 and 1 are the intercepts of the cumulative levels, 2 and 3 Infl Low and
    // Medium, 4 to 6 Type Atrium, Terrace and Tower, and 7 Cont Low.
    const Json parms = loadExpected("housing_ordinal")["values"]["parameters"];
    const std::string dir = copyCase("housing_ordinal", "out");
    QevResult r = runQev({"-e", "LOGISTIC DATA=data; CLASS Infl Type Cont / PARAM=REF REF=FIRST; FREQ Freq; "
                                "MODEL Sat = Infl Type Cont / GCONV=1E-15 INFLUENCE; OUTPUT OUT=o P=p PREDPROBS=I; RUN;"},
                         dir);
    ASSERT_EQ(r.status, 0) << r.log;
    // INFLUENCE is requested with an ordinal response on purpose: the run must mention it in the
    // log and still end with status 0.
    EXPECT_NE(r.log.find("INFLUENCE."), std::string::npos) << r.log;
    const Csv data = readCsv(dir + "/data.csv");
    const Csv out = readCsv(dir + "/o.csv");
    ASSERT_EQ(out.rows.size(), 2 * data.rows.size());
    auto b = [&](size_t i) { return parms[i]["estimate"].get<double>(); };
    for (size_t i = 0; i < data.rows.size(); i++) {
        const std::string infl = data.rows[i][1], type = data.rows[i][2], cont = data.rows[i][3];
        // A level not named here is the reference level and adds 0.
        const double xb = (infl == "Low" ? b(2) : infl == "Medium" ? b(3) : 0.0) +
                          (type == "Atrium" ? b(4) : type == "Terrace" ? b(5) : type == "Tower" ? b(6) : 0.0) +
                          (cont == "Low" ? b(7) : 0.0);
        const double F1 = logistic(b(0) + xb), F2 = logistic(b(1) + xb);
        // Differences of neighbouring cumulative probabilities: F1 = 0.3 and F2 = 0.55 give 0.3,
        // 0.25 and 0.45, so the most probable level is 3.
        const double ip[3] = {F1, F2 - F1, 1.0 - F2};
        for (size_t j = 0; j < 2; j++) {
            // The two output rows of an observation are adjacent, the first cumulative level
            // before the second. The individual probabilities do not depend on the level, so IP_2
            // must be the same on both.
            const size_t row = 2 * i + j;
            EXPECT_EQ(out.rows[row][static_cast<size_t>(out.col("_LEVEL_"))], std::to_string(j + 1));
            near(out.num(row, "p"), j == 0 ? F1 : F2, 1e-5, "cumulative probability");
            near(out.num(row, "IP_2"), ip[1], 1e-5, "individual probability");
        }
        // The comparisons are strict, so a tie goes to the lower level.
        const int best = ip[1] > ip[0] ? (ip[2] > ip[1] ? 3 : 2) : (ip[2] > ip[0] ? 3 : 1);
        EXPECT_EQ(out.rows[2 * i][static_cast<size_t>(out.col("_INTO_"))], std::to_string(best)) << "row " << i;
    }
}

// The Influence table: each bar's '*' at the cell of its value on the column's scale.
TEST(Influence, BarsPlaceEachValueOnTheColumnScale) {
    const std::string dir = makeTempDir("perobs-influence");
    writeFile(dir + "/d.csv", "y,x\n1,0.5\n0,1.5\n1,2.0\n0,2.5\n1,3.0\n0,0.2\n1,1.1\n0,3.2\n1,2.2\n0,1.7\n0,4.0\n1,3.6\n");
    QevResult r = runQev({"-e", "LOGISTIC DATA=d DESCENDING; MODEL y = x / INFLUENCE; RUN;"}, dir);
    ASSERT_EQ(r.status, 0) << r.log;
    const std::vector<Json> tables = tablesNamed(r.json["runs"][0], "Influence");
    ASSERT_EQ(tables.size(), 1u);
    const Json& t = tables[0];
    std::map<std::string, size_t> at = columnsOf(t);
    ASSERT_EQ(t["rows"].size(), 12u);
    for (const char* name : {"ResChi", "HatDiag", "xDfbeta", "DifChisq"}) {
        // Checking both names first also protects the at[name] lookups below, which would
        // otherwise insert position 0 for a missing column.
        ASSERT_TRUE(at.count(name) && at.count(std::string(name) + "Display")) << name;
        // These two statistics can be negative, so their scale is centred on zero; the other two
        // start at zero.
        const bool twoSided = std::string(name) == "ResChi" || std::string(name) == "xDfbeta";
        double lo = 1e300, hi = -1e300;
        for (const Json& row : t["rows"]) {
            lo = std::fmin(lo, row[at[name]].get<double>());
            hi = std::fmax(hi, row[at[name]].get<double>());
        }
        const double scale = twoSided ? 2.0 * std::fmax(std::fabs(lo), std::fabs(hi)) : hi;
        for (const Json& row : t["rows"]) {
            const double v = row[at[name]].get<double>();
            const std::string bar = row[at[std::string(name) + "Display"]].get<std::string>();
            // The scale has 16 steps; adding 0.5 rounds to the nearest one and the further 1 skips
            // the character at index 0. On a two-sided scale the most negative possible value
            // gives 1, zero gives 8 + 1.5, cut to 9, and the largest gives 17.
            const int want = static_cast<int>(twoSided ? (v + scale / 2) / (scale / 16) + 1.5 : v / (scale / 16) + 1.5);
            EXPECT_EQ(static_cast<int>(bar.find('*')), want) << name << " " << v << " [" << bar << "]";
        }
    }
}

}  // namespace

namespace {

// The variables the OUTPUT statement defines after the input variables.
TEST(OutputVariables, DfbetaListsAndPredProbsWords) {
    struct Case {
        const char* options;
        const char* model;
        std::vector<std::string> added;   // after the 10 input variables
        // Not the exit status: a nonzero value is a number that must appear in the log, while the
        // run itself need only end with some nonzero status.
        int status;
    };
    const std::vector<Case> cases = {
        {"DFBETAS=(a b)", "", {"a", "b"}, 0},   // a: the intercept, b: the first slope
        {"DFBETAS=(a b)", "/ NOINT", {"a", "b"}, 0},
        {"DFBETAS=_all_", "/ NOINT", {"DFBETA_age", "DFBETA_lwt", "DFBETA_smoke"}, 0},
        {"PREDPROBS=(C I)", "", {"_FROM_", "_INTO_", "IP_1", "IP_0", "CP_1", "CP_0"}, 0},
        {"PREDPROBS=CROSS P=p", "", {"_FROM_", "_INTO_", "XP_1", "XP_0", "_LEVEL_", "p"}, 0},
        {"PREDPROBS=Q", "", {}, 3000},
    };
    for (const Case& c : cases) {
        const std::string dir = copyCase("birthwt_logit", "vars");
        // The cases share one directory tag, so an output left by an earlier case must not be read
        // as the result of this one.
        fs::remove(dir + "/t.csv");
        QevResult r = runQev({"-e", std::string("LOGISTIC DATA=data DESCENDING; MODEL low = age lwt smoke ") + c.model +
                                        "; OUTPUT OUT=t " + c.options + "; RUN;"},
                             dir);
        if (c.status != 0) {
            EXPECT_NE(r.status, 0) << c.options;
            EXPECT_NE(r.log.find(std::to_string(c.status)), std::string::npos) << r.log;
            continue;
        }
        ASSERT_EQ(r.status, 0) << c.options << r.log;
        const Csv out = readCsv(dir + "/t.csv");
        // An assertion rather than an expectation, because the next line steps 10 names into the
        // list and would run past the end of a shorter one.
        ASSERT_EQ(out.names.size(), 10 + c.added.size()) << c.options;
        EXPECT_EQ(std::vector<std::string>(out.names.begin() + 10, out.names.end()), c.added) << c.options;
    }
}

// DFBETAS=(a b) under NOINT: a belongs to the first slope.
TEST(OutputVariables, UnderNoInterceptTheFirstDfbetaNameIsTheFirstSlopes) {
    const std::string dir = copyCase("birthwt_logit", "noint");
    // The two runs write to different data sets in one directory, so that the named and the
    // automatic DFBETAs can be compared row by row.
    for (const char* output : {"OUT=t DFBETAS=(a b)", "OUT=u DFBETAS=_ALL_"}) {
        QevResult r = runQev({"-e", std::string("LOGISTIC DATA=data DESCENDING; MODEL low = age lwt smoke / NOINT; "
                                                "OUTPUT ") + output + "; RUN;"},
                             dir);
        ASSERT_EQ(r.status, 0) << r.log;
    }
    const Csv t = readCsv(dir + "/t.csv"), u = readCsv(dir + "/u.csv");
    ASSERT_EQ(t.rows.size(), u.rows.size());
    for (size_t i = 0; i < t.rows.size(); i++) {
        // Exact equality is intended: only the variable names differ between the runs. A missing
        // column reads as NaN and fails here.
        EXPECT_EQ(t.num(i, "a"), u.num(i, "DFBETA_age"));
        EXPECT_EQ(t.num(i, "b"), u.num(i, "DFBETA_lwt"));
    }
}

}  // namespace

namespace {

// Under NORMIT and CLOGLOG the hat diagonal uses the Fisher weight f^2 / (F (1 - F)) and the
// covariance is the inverse Fisher information, both formed here at the reference estimates.
TEST(PerObservation, OtherLinksUseTheFisherWeightInTheHatDiagonal) {
    struct Link {
        const char* name;
        const char* option;
        // Plain function pointers, so the lambdas in the table must not capture anything. pdf has
        // to be the derivative of cdf, as the weight depends on both.
        double (*cdf)(double);
        double (*pdf)(double);
    };
    const Link links[] = {
        {"birthwt_probit", "NORMIT", [](double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); },
         [](double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI); }},
        {"birthwt_cloglog", "CLOGLOG", [](double x) { return 1.0 - std::exp(-std::exp(x)); },
         [](double x) { return std::exp(x - std::exp(x)); }},
    };
    // Only the design matrix is used here; the coefficients come from the reference file of each
    // link, in the same column order.
    const Birthwt b = birthwt();
    for (const Link& link : links) {
        const Json parms = loadExpected(link.name)["values"]["parameters"];
        Vec beta;
        for (const Json& p : parms) beta.push_back(p["estimate"].get<double>());
        const size_t p = beta.size();
        Mat info(p, Vec(p, 0.0));
        Vec weight;
        for (const Vec& x : b.X) {
            double eta = 0.0;
            for (size_t j = 0; j < p; j++) eta += x[j] * beta[j];
            const double F = link.cdf(eta), f = link.pdf(eta);
            // For the logistic link f equals F (1 - F) and this reduces to the weight in
            // statistics(). For NORMIT at eta = 0 it is 0.3989 squared over 0.25, or 0.637.
            weight.push_back(f * f / (F * (1.0 - F)));
            for (size_t j = 0; j < p; j++)
                for (size_t k = 0; k < p; k++) info[j][k] += weight.back() * x[j] * x[k];
        }
        const Mat V = inverse(info);
        const std::string dir = copyCase(link.name, "links");
        QevResult r = runQev({"-e", std::string("LOGISTIC DATA=data DESCENDING; ") + BIRTHWT_MODEL + " / LINK=" +
                                        link.option + " GCONV=1E-15; OUTPUT OUT=o H=h P=p STDXBETA=s; RUN;"},
                             dir);
        ASSERT_EQ(r.status, 0) << r.log;
        const Csv out = readCsv(dir + "/o.csv");
        ASSERT_EQ(out.rows.size(), b.X.size());
        for (size_t i = 0; i < b.X.size(); i++) {
            double q = 0.0, eta = 0.0;
            for (size_t j = 0; j < p; j++) {
                eta += b.X[i][j] * beta[j];
                for (size_t k = 0; k < p; k++) q += b.X[i][j] * V[j][k] * b.X[i][k];
            }
            near(out.num(i, "p"), link.cdf(eta), 1e-5, std::string(link.option) + " p");
            near(out.num(i, "s"), std::sqrt(q), 1e-5, std::string(link.option) + " stdxbeta");
            near(out.num(i, "h"), weight[i] * q, 1e-5, std::string(link.option) + " h");
        }
    }
}

}  // namespace

namespace {

// SCALE=DEVIANCE: the limits and STDXBETA use the covariance times deviance/df, the hat
// diagonal the unscaled one.
TEST(PerObservation, OverdispersionScalesTheLimitsButNotTheDiagnostics) {
    const Beetle b = beetle();
    const Mat& X = b.X;
    const Vec &e = b.e, &n = b.n;
    const Fit& fit = b.fit;
    double deviance = 0.0;
    std::vector<ObsStats> stats;
    for (size_t i = 0; i < X.size(); i++) {
        // Squared deviance residuals add up to the model deviance, so the scale needs no separate
        // formula.
        stats.push_back(statistics(fit, X[i], e[i], n[i], 1.96));
        deviance += stats.back().resdev * stats.back().resdev;
    }
    // The degrees of freedom are the number of groups less the two parameters, intercept and
    // slope.
    const double scale = deviance / static_cast<double>(X.size() - 2);
    const std::string dir = copyCase("beetle_trials_logit", "scale");
    QevResult r = runQev({"-e", "LOGISTIC DATA=data; MODEL killed/trials = dose / SCALE=D GCONV=1E-14; "
                                "OUTPUT OUT=o STDXBETA=s H=h; RUN;"},
                         dir);
    ASSERT_EQ(r.status, 0) << r.log;
    const Csv out = readCsv(dir + "/o.csv");
    ASSERT_EQ(out.rows.size(), X.size());
    for (size_t i = 0; i < X.size(); i++) {
        // The covariance is multiplied by the scale, so a standard error grows by its square root:
        // a scale of 4 would double it.
        near(out.num(i, "s"), stats[i].se * std::sqrt(scale), 2e-6, "scaled stdxbeta");
        near(out.num(i, "h"), stats[i].h, 2e-6, "unscaled hat diagonal");
    }
}

}  // namespace
