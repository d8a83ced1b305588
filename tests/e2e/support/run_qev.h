// Runs qev as a user would and reads what it wrote: the exit status, the log, the listing and
// the JSON document.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct QevResult {
    int status;                 // the exit status
    std::string log;            // standard error (the log)
    std::string listing;        // standard output (the listing)
    nlohmann::json json;        // the JSON document (null when none was written)
};

// Runs qev with the given arguments in `workDir` (created when missing); the JSON document is
// asked for and read back.
QevResult runQev(const std::vector<std::string>& args, const std::string& workDir);

// A fresh temporary folder for one test.
std::string makeTempDir(const std::string& name);
void writeFile(const std::string& path, const std::string& text);
std::string readFile(const std::string& path);

// The folder of a reference case.
std::string caseDir(const std::string& name);

// A CSV text of 100,000 rows from a fixed linear congruential generator: a 4-level response
// y4, its binary cut y, five covariates x1 to x5 (x2 missing in every 997th row), a 3-level
// CLASS variable c, events e out of trials t, a FREQ value f and a WEIGHT value w, four BY
// groups g in order, k with 20 levels in a random order of first appearance, a weight z that
// is 0 on every seventh row, and ym, y missing in every 1009th row.
std::string seededHundredThousandRows();

// The cells of every line of a CSV file (the header included); a line ending in a comma has
// an empty last cell. For the simple files the tests write and read back (no quoted commas).
std::vector<std::vector<std::string>> readCsvCells(const std::string& path);

// The items of a run in the JSON document, and the tables among them with a given name.
std::vector<nlohmann::json> tablesNamed(const nlohmann::json& run, const std::string& name);
// The one table of a name in a run; null when there is none or more than one.
nlohmann::json onlyTableNamed(const nlohmann::json& run, const std::string& name);
// A cell of a table by its row and its column's name; null when there is none.
nlohmann::json tableCell(const nlohmann::json& table, size_t row, const std::string& column);
// The cells of one column of a CSV file below its header line; empty when the column is absent.
std::vector<std::string> csvColumn(const std::string& path, const std::string& name);
std::vector<std::string> logLines(const nlohmann::json& run, const std::string& level);
