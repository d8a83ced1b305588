// Readers of a statement node's option record: slots by number, with the value kinds that the
// grammar's semantic actions store, and the procedure's messages for values the statements can
// write but the control block cannot hold.
#pragma once

#include <cstdint>

#include "host/helpers.h"
#include "host/hostcalls.h"

constexpr int32_t MSG_VALUE_TOO_LARGE = 950;
constexpr int32_t MSG_TOO_MANY_VALUES = 951;


// The slot, or null when the node has none of that number.
const OptionSlot* optionSlot(const StatementNode* node, int slot);
// Whether the option was written.
bool optionGiven(const StatementNode* node, int slot);
// A number slot's value, or the default when not given (or not a number).
double optionNumber(const StatementNode* node, int slot, double fallback);
// Entries of a list slot (0 when it is not a list).
int32_t optionListCount(const StatementNode* node, int slot);
// Entry i of a list of codes, variables or numbers, as a double.
double optionListValue(const StatementNode* node, int slot, int32_t i);
// A text slot's text and length (null when there is none).
const char* optionText(const StatementNode* node, int slot, int32_t* length);
// A data-set slot's handle (null when there is none).
DataSet* optionDataSet(const StatementNode* node, int slot);
// The variable of a one-variable slot (the first entry of its list), 0 when none.
int32_t optionVariable(const StatementNode* node, int slot);

// An integer option within [0, limit]: the default when not given; a value above the limit
// gets message 950 with the option's name and becomes the limit. The value is checked as a
// double, before any conversion.
uint32_t optionCount(const StatementNode* node, int slot, uint32_t fallback, const char* name,
                     double limit = 2147483647.0);
// The same check on a value already read.
uint32_t boundedCount(double value, const char* name, double limit = 2147483647.0);

// An option name as a (length, text) argument.
HostArg optionName(const char* name);
// A variable's name, without its trailing blanks, as a text argument.
inline HostArg varName(const VarDesc* d) { return hostText(d->name, wzstrip(d->name, d->nameLength)); }
