// The tokenizer of the syntax processor: the token classes of the statement language over a
// text of one run, with statement boundaries, comments and tokenizer modes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/qevhost.h"

namespace qev {

constexpr int16_t TERM_UNKNOWN = 0;      // a character or literal the language does not have

// Tokenizer modes set by the grammar.
enum TokenizerMode : int {
    MODE_NORMAL = 0,
    MODE_RAW_PARENTHESES = 1,   // one TERM_RAW token up to the parenthesis that closes
};

constexpr int MAX_NAME_LENGTH = 32;

struct Token {
    int16_t terminal = TERM_UNKNOWN;
    char punct = 0;
    size_t begin = 0;            // byte offsets in the text
    size_t end = 0;
    std::string text;            // names as written; strings without their quotes
    double number = 0;
    std::string error;           // TERM_UNKNOWN: what is wrong
};

// A text of statements with the position of its first byte in the program.
struct SourceText {
    std::string text;
    int firstLine = 1;
    int firstColumn = 1;
    std::vector<size_t> lineStarts;   // offsets where lines begin

    void setText(const std::string& value, int line, int column);
    void position(size_t offset, int* line, int* column) const;
};

// The token that begins at or after `offset` (blanks and /* */ comments skipped), reading no
// further than `limit`. At the limit the token is TERM_ENDJB.
Token scanToken(const SourceText& source, size_t offset, size_t limit, int mode);

// One statement: the bytes from its first token to (not including) its ";".
struct StatementRange {
    size_t begin = 0;
    size_t end = 0;              // the offset of ";" or the end of the text
    bool terminated = false;     // a ";" ends it
};

// Splits a text into its statements; comment statements (* ... ;) and empty ones are dropped.
std::vector<StatementRange> splitStatements(const SourceText& source);

// The value of a date, time or datetime literal; false when its text is not one.
bool dateLiteralValue(const std::string& text, int16_t terminal, double* value);

// Fills the shared token record (its text points into `token`).
SyntaxToken toSyntaxToken(const SourceText& source, const Token& token);

const char* terminalName(int16_t terminal);

}  // namespace qev
