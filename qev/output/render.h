// The documents written at the end of the program: the JSON document and the HTML page.
#pragma once

#include <string>

namespace qev {

// The JSON document of every run so far.
std::string jsonDocument();
// The HTML page of every run so far, titled by the program's name ("" for statements given on
// the command line).
std::string htmlDocument(const std::string& program);

}  // namespace qev
