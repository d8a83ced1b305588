// The common steps of every table definition: create a data object on the output manager, add
// its columns, end the definition. A failed call is reported to the log and the definition goes
// on; a table whose object could not be created gets no columns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/reportout.h"
#include "host/hostcalls.h"

// The widest text cell a table column shows.
constexpr int32_t TEXT_CELL = 256;

// The column kinds of addColumn.
enum ColumnKind : int32_t { COL_CONTROL = 1, COL_INT = 3, COL_DOUBLE = 5, COL_TEXT = 6 };

// A catalogue message of the procedure's set.
inline const TextHandle* msgText(int32_t number) { return ruxmsg(0, number); }
// A message with 100 (1 - alpha) as its argument.
const TextHandle* msgPercent(int32_t number, double alpha);

// createObject of kind "data" on the manager; the new object, or null.
void* createDataObject(void* manager, const char* name, const TextHandle* title);
// addColumn: kind, name, label (null: none), text width (text columns; 0 otherwise), the bound
// address, and an optional column template.
void addColumn(void* object, int32_t kind, const char* name, const TextHandle* label,
               int32_t textWidth, const void* bound, const char* columnTemplate = nullptr);
// endDefinition; returns the object.
void* endDefinition(void* object);

// The length of a blank-padded text without its trailing blanks.
int32_t trimmedLength(const char* text, int32_t length);
// The trimmed length of a variable's name and label.
int32_t varNameLength(const VarDesc* v);
int32_t varLabelLength(const VarDesc* v);
// A numeric variable whose format name is blank.
bool numericWithoutFormat(const VarDesc* v);

// The response side of the model: the OFFSET variable (null without one), and the events and
// trials variables of an events/trials response, after the OFFSET when there is one.
struct LevVar;
struct LogiControl;
// The VarDesc of a single-variable response (null for events/trials).
const VarDesc* responseVarDesc(const LogiControl* ctl);
const VarDesc* offsetVarDesc(const LogiControl* ctl);
const VarDesc* eventsVarDesc(const LogiControl* ctl);
const VarDesc* trialsVarDesc(const LogiControl* ctl);
// The widest trimmed level text of a CLASS variable (0 without levels).
int32_t widestLevelText(const LevVar* v);

// A chi-square table (GlobalScore, ResidualChiSq, CumulativeModelTest, LackFitChiSq): its name,
// the message that titles it, the shared row buffer its numbers are bound to (ChiSq, DF,
// ProbChiSq from the first three doubles), and an optional EffectRemoved column bound to `text`
// of `textWidth` characters. Returns the table object, null when none; the object of a known
// name is also kept in its control-block field.
void* logicst(LogiControl* ctl, const char* name, int32_t nameLength, int32_t titleMessage,
              RowBuffer* row, char* text, uint32_t textWidth);
