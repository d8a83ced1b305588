// Effect lists: the effects that MODEL, EXACT and CONTRAST name, built step by step by the
// effect-list actions that the host's syntax processor hands to zeffect. Every distinct effect
// of the run is one EffectRec in one chain; each statement's option record lists the records
// it names. The small list utilities of the design library live here too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/qevhost.h"

// One parsed effect. All five variable lists are kept ascending; cont keeps duplicates (x*x).
// Positions refer to the procedure statement's continuous list (slot 1) and CLASS list
// (slot 2), counted from 0. The record and its arrays live in the host's parse-time pool.
struct EffectRec {
    EffectRec* next;          // next record in the effect chain or in a work list
    int16_t nCont, capCont;
    int16_t* cont;            // continuous variables
    int16_t nCross, capCross;
    int16_t* cross;           // crossed CLASS variables
    int16_t nNest, capNest;
    int16_t* nest;            // nesting CLASS variables
    int16_t nNestv, capNestv;
    int16_t* nestv;           // nesting variables with a value
    int16_t nValues, capValues;
    char* values;             // 16 characters per nestv entry, blank-padded
    int16_t current;          // position of the variable being handled; -1: conflicting values
    int16_t type;             // 0 ordinary; 1 with _RESPONSE_, 2 ALL_PARM, 3 matches any in CONTRAST
    char* name;               // the effect's name, NUL-terminated
    uint32_t nameLength;
    uint32_t nameCapacity;    // bytes of the name buffer
};

constexpr int EFFECT_VALUE_WIDTH = 16;
constexpr int EFFECT_OPERATOR_KINDS = 9;

// Operator kinds counted per expression.
enum EffectOperator : int16_t {
    EOP_BAR = 0,
    EOP_DASH = 1,           // a1-a9
    EOP_DOUBLE_DASH = 2,    // a--b
    EOP_NUMERIC_RANGE = 3,  // a-NUMERIC-b
    EOP_CHAR_RANGE = 4,     // a-CHARACTER-b
    EOP_NUMERIC = 6,        // _NUMERIC_
    EOP_CHARACTER = 7,      // _CHARACTER_
};

// The effect-list actions (EffectActionCode::number).
enum EffectAction : int16_t {
    EFA_EFFECT_START = 0,
    EFA_CROSSED = 1,
    EFA_NESTING = 2,
    EFA_NESTING_VALUE = 3,
    EFA_ADD_EFFECT = 4,       // CONTRAST effects and INTERCEPT entries
    EFA_OPERAND_END = 5,
    EFA_EXPRESSION_END = 6,
    EFA_STATEMENT_START = 7,  // argument 1: effects must already be in the chain
    EFA_NO_CONTINUOUS = 8,
    EFA_SET_TYPE = 9,
    EFA_OPERATOR = 10,
    EFA_CHAIN_EMPTY = 11,
    EFA_DEGREE = 12,          // @n
    EFA_FACTOR_SLOT = 13,
};

// The state of the effect-list actions, created by zefprsi.
struct EffectParseState {
    int16_t nameLimit;        // longest effect name (NAMELEN=, default 20)
    int16_t mode;             // slot that receives variables found in neither list (1)
    int16_t mustExist;        // 1 while an effect must already be in the chain
    int16_t noContinuous;     // 1 forbids continuous variables in type-0 effects
    EffectRec* current;       // the record being built
    EffectRec* barHead;       // the operands of the expression being read, in order
    EffectRec** barTail;
    EffectRec* chainHead;     // every distinct effect of the run
    EffectRec** chainTail;
    int16_t degreeLimit;      // @n (0 = none)
    int16_t factorSlot;       // slot of a factor-name list (0 = none)
    int16_t savedCount;       // entries of the mode slot's list when the statement began
    int16_t action;           // the action being run
    int16_t operators[EFFECT_OPERATOR_KINDS];
};

// Slots of the procedure statement's record that the actions use.
constexpr int EFFECT_SLOT_CONTINUOUS = 1;
constexpr int EFFECT_SLOT_CLASS = 2;
constexpr int EFFECT_SLOT_NEST_VALUE = 9;
constexpr int EFFECT_LIST_WARN = 1001;   // a statement list this long draws 174/20

// Runs one effect-list action; the context is not used.
void zeffect(void* context, const SyntaxToken* token, EffectActionCode action);

// Unlinks a record from the chain (when it is there) and gives it back to the pool.
void zeffre(EffectParseState* state, EffectRec* record);

// Fills a record's name from its variables (FillEffName).
void FillEffName(EffectRec* record);

// Whether two records name the same effect; in a CONTRAST a chain member of type 3 matches
// any type.
int EqualEffects(const EffectRec* a, const EffectRec* b, int contrast);

// Writes the record's lists to the log (semantic trace).
void PrintEffect(const EffectRec* record);

// List utilities. Items are width bytes each.
int32_t zlstmem(const void* list, int32_t n, const void* item, int32_t width);
int32_t zlstcmp(const void* a, int32_t na, const void* b, int32_t nb, int32_t width);
int32_t zlstjn(const void* a, int32_t na, int32_t* ia, const void* b, int32_t nb, int32_t* ib,
               int32_t width);
int32_t zlstmel(const HostNameChunk* names, int32_t n, const char* text, int32_t length);
int32_t zlstmev(const HostNameChunk* names, int32_t n, const char* text, int32_t length);
int EqualEffLists(const int16_t* a, const int16_t* b);

// A zero-filled block of the host's parse-time pool; the run ends with exit code 1016 when
// there is no room.
void* parsePoolAlloc(size_t bytes);

// Appends one entry to an option slot's list, growing it by doubling in the host's
// parse-time pool (the first growth gives room for 10). Makes the slot a list of the kind
// given when it is not one yet. Returns 0, or 1 when the pool has no room.
int AppendSlotEntry(OptionSlot* slot, const void* entry, int32_t width, uint8_t listKind);
