/*
 * Runs the qev binary through the shell and helps tests examine what came back. runQev sends both
 * output streams to files in the work folder, then gathers them and the JSON document into a
 * QevResult. The table and log helpers search one run taken from that JSON; the CSV helpers read
 * data files as plain text. A seeded generator supplies a large input.
 */
#include "tests/e2e/support/run_qev.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A single quote cannot be escaped inside single quotes, so it closes the string, adds an escaped
// quote and reopens: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// Walks depth first, so tables come out in document order; items nested in a matching table are
// searched too.
void collect(const nlohmann::json& items, const std::string& name, std::vector<nlohmann::json>* out) {
    for (const auto& item : items) {
        if (item.value("kind", "") == "table" && item.value("name", "") == name) out->push_back(item);
        if (item.contains("items")) collect(item["items"], name, out);
    }
}

}  // namespace

std::string caseDir(const std::string& name) { return std::string(QEV_REFERENCE_DIR) + "/cases/" + name; }

std::vector<std::vector<std::string>> readCsvCells(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream s(line);
        std::string c;
        while (std::getline(s, c, ',')) cells.push_back(c);
        // getline gives no cell after a final comma: "a," yields just "a", and this adds the empty
        // second cell.
        if (!line.empty() && line.back() == ',') cells.push_back("");
        rows.push_back(cells);
    }
    return rows;
}

// The process id keeps concurrent test processes apart; reusing a name within one process wipes
// the earlier folder.
std::string makeTempDir(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("qev-e2e-" + std::to_string(getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

QevResult runQev(const std::vector<std::string>& args, const std::string& workDir) {
    fs::create_directories(workDir);
    std::string json = workDir + "/out.json";
    std::string out = workDir + "/stdout.txt";
    std::string err = workDir + "/stderr.txt";
    // A document left by an earlier run in the same folder would otherwise be read as this run's
    // result.
    fs::remove(json);
    // The JSON and redirection paths are resolved after the cd, so workDir has to be absolute.
    std::string cmd = "cd " + quote(workDir) + " && " + quote(QEV_BINARY) + " --module " +
                      quote(QEV_MODULE_DIR) + " --json " + quote(json);
    for (const std::string& a : args) cmd += " " + quote(a);
    cmd += " >" + quote(out) + " 2>" + quote(err);
    int raw = std::system(cmd.c_str());
    QevResult r;
    // system returns a wait status, not an exit code; -1 marks a shell that did not exit normally.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.log = readFile(err);
    r.listing = readFile(out);
    // With exceptions off, malformed JSON gives a discarded value instead of a throw.
    if (fs::exists(json)) r.json = nlohmann::json::parse(readFile(json), nullptr, false);
    return r;
}

std::vector<nlohmann::json> tablesNamed(const nlohmann::json& run, const std::string& name) {
    std::vector<nlohmann::json> out;
    if (run.contains("items")) collect(run["items"], name, &out);
    return out;
}

nlohmann::json onlyTableNamed(const nlohmann::json& run, const std::string& name) {
    std::vector<nlohmann::json> tables = tablesNamed(run, name);
    return tables.size() == 1 ? tables[0] : nlohmann::json();
}

nlohmann::json tableCell(const nlohmann::json& table, size_t row, const std::string& column) {
    const nlohmann::json& cols = table["columns"];
    for (size_t c = 0; c < cols.size(); c++)
        if (cols[c]["name"] == column && row < table["rows"].size()) return table["rows"][row][c];
    return nlohmann::json();
}

std::vector<std::string> csvColumn(const std::string& path, const std::string& name) {
    const std::vector<std::vector<std::string>> cells = readCsvCells(path);
    std::vector<std::string> values;
    if (cells.empty()) return values;
    const auto at = std::find(cells[0].begin(), cells[0].end(), name);
    if (at == cells[0].end()) return values;
    const size_t c = static_cast<size_t>(at - cells[0].begin());
    // Short rows are padded with an empty cell, so values[r - 1] stays matched to line r.
    for (size_t r = 1; r < cells.size(); r++) values.push_back(c < cells[r].size() ? cells[r][c] : "");
    return values;
}

// Looks at the run's top-level items only, whereas tablesNamed also descends into nested ones.
std::vector<std::string> logLines(const nlohmann::json& run, const std::string& level) {
    std::vector<std::string> out;
    if (!run.contains("items")) return out;
    for (const auto& item : run["items"])
        if (item.value("kind", "") == "log" && item.value("level", "") == level)
            out.push_back(item.value("text", ""));
    return out;
}

std::string seededHundredThousandRows() {
    // Each row takes eight draws in a fixed order (five x, then c, u and k); adding or moving one
    // changes the data after it.
    uint64_t state = 20261219;
    auto uniform = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // Scales the top 53 bits of the state; the added 0.5 keeps a draw above 0, where the log
        // taken below would be infinite.
        return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
    };
    std::ostringstream out;
    out << "y,y4,x1,x2,x3,x4,x5,c,e,t,f,w,g,k,z,ym\n";
    for (int i = 0; i < 100000; i++) {
        double x[5];
        for (double& v : x) v = std::round((uniform() * 4.0 - 2.0) * 1000.0) / 1000.0;
        int c = static_cast<int>(uniform() * 3.0);
        double eta = 0.3 + 0.8 * x[0] - 0.5 * x[1] + 0.25 * x[2] + 0.1 * x[3] - 0.3 * x[4] + 0.4 * c;
        double u = uniform();
        // The log-odds of a uniform draw is logistic noise, so y follows a logit model in eta; u =
        // 0.5 adds nothing.
        double latent = eta + std::log(u / (1.0 - u));
        // Counts the cut points passed: latent 0.7 gives 1 + 1 + 1 + 0 = 3. y is 1 exactly when y4
        // is 3 or 4.
        int y4 = 1 + (latent > -1.0) + (latent > 0.5) + (latent > 2.0);
        out << (latent > 0.5 ? 1 : 0) << "," << y4;
        for (int j = 0; j < 5; j++) {
            if (j == 1 && i % 997 == 0) out << ",.";
            else out << "," << x[j];
        }
        // e is y4 - 1, at most 3, and t is 3 or 4, so events never exceed trials.
        out << "," << "abc"[c] << "," << y4 - 1 << "," << 3 + i % 2 << "," << 1 + i % 3 << "," << 0.5 + (i % 5) * 0.25
            << "," << i / 25000 << "," << static_cast<int>(uniform() * 20.0) << ","
            << (i % 7 == 0 ? 0.0 : 0.5 + i % 3) << ",";
        if (i % 1009 == 5) out << ".\n";
        else out << (latent > 0.5 ? 1 : 0) << "\n";
    }
    return out.str();
}
