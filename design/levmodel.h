// The levelized model: the design library's description of a model. Its CLASS variables with
// their ordered levels and coding matrices, its continuous variables with their centres and
// half-ranges, its effects with their design-column ranges, and the names and labels of the
// design columns. Built at parse time from the statement lists (zlevmod), completed by a
// levelization pass over the data (zlevrgi), copied for each BY group and re-levelized there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/qevhost.h"

struct StatementNode;
struct EffectRec;

// Bits of LevModel::flags.
enum LevModelFlag : uint8_t {
    LEV_NO_NAMES = 0x01,        // the design set-up builds no column names
    LEV_ACROSS_BY = 0x02,       // the default readers read the whole data set, ignoring BY groups
    LEV_NO_ORDER_NOTE = 0x04,   // suppress the note that formatted order differs from internal
    LEV_CELLS_NO_RESP = 0x08,   // the GLM cell pass reads no responses, weights or frequencies
    LEV_FULL_RANK = 0x10,       // full-rank coding of CLASS effects; clear: GLM coding
    LEV_RAW_CONT = 0x20,        // continuous values stay raw in design rows
    LEV_NO_INTERCEPT = 0x40,    // no intercept effect
};

// ORDER= codes of a CLASS variable.
enum LevOrder : int32_t {
    LEV_ORDER_FORMATTED = 'M',
    LEV_ORDER_INTERNAL = 'I',
    LEV_ORDER_FREQ = 'F',
    LEV_ORDER_DATA = 'D',
    LEV_ORDER_UNSET = 'U',      // not a valid code: the model default replaces it
};

// REF= codes; a value >= 0 is a level index.
enum LevRef : int32_t {
    LEV_REF_FIRST = -1,
    LEV_REF_LAST = -2,
    LEV_REF_VALUE = -3,
};

// PARAM= codes.
enum LevParam : int32_t {
    LEV_PARAM_EFFECT = 0,
    LEV_PARAM_ORTHEFFECT = 1,
    LEV_PARAM_REFERENCE = 2,
    LEV_PARAM_ORTHREF = 3,
    LEV_PARAM_POLYNOMIAL = 4,
    LEV_PARAM_ORTHPOLY = 5,
};

// Range kinds of a continuous variable (LevVar::nLevels).
enum LevRangeKind : int32_t {
    LEV_RANGE_NONE = 0,         // no non-missing value
    LEV_RANGE_CONSTANT = 1,
    LEV_RANGE_VARYING = 2,
};

constexpr int32_t LEV_TEXT = 16;         // width of a formatted level value

// Orders two level texts of LEV_TEXT bytes as memcmp does (bytes unsigned): negative, 0 or
// positive. The bytes are read as two big-endian words, whose order is the bytes' order;
// inline, because the passes over the data compare level texts for every observation.
inline int32_t compareLevelTexts(const void* a, const void* b) {
    static_assert(LEV_TEXT == 2 * sizeof(uint64_t), "a level text is two words");
    uint64_t x[2], y[2];
    std::memcpy(x, a, sizeof x);
    std::memcpy(y, b, sizeof y);
    for (int i = 0; i < 2; i++) {
        uint64_t u = __builtin_bswap64(x[i]), v = __builtin_bswap64(y[i]);
        if (u != v) return u < v ? -1 : 1;
    }
    return 0;
}
constexpr int32_t LEV_NAME_MAX = 32;     // longest column name
constexpr int32_t LEV_LABEL_MAX = 256;   // longest column label

// The smallest internal value seen for one level: a double for a numeric variable, a copy of
// the value with its length for a character variable.
struct LevInternalValue {
    double number;
    const char* text;
    int32_t length;
};

// One variable of a model (CLASS or continuous), or a response-side, WEIGHT or FREQ variable
// of a design request.
struct LevVar {
    VarDesc* var;                // the host's variable descriptor (number filled in)
    int32_t nLevels;             // CLASS: number of levels (0 until levelized); continuous: range kind
    char* levelTexts;            // CLASS: nLevels texts of LEV_TEXT bytes, left-justified, in level order
    double centre;               // continuous: (max + min) / 2
    double halfRange;            // continuous: (max - min) / 2
    int32_t order;               // LevOrder
    int32_t orderNoted;          // 1 once the ordering note was issued
    int32_t wideNoted;           // 1 once the warning about a format wider than 16 was issued
    int32_t wideMessageSet;      // catalogue set and number of a message issued instead of it
    int32_t wideMessageNumber;
    int32_t param;               // LevParam
    char* refText;               // LEV_TEXT bytes given by REF='value' (null when none)
    int32_t ref;                 // LevRef; after ordering, the reference level's index
    int32_t descending;          // 0 or 1
    int32_t cprefix;             // CPREFIX=; -1 or 0: not given
    int32_t lprefix;             // LPREFIX=; -1 or 0: not given
    double* coding;              // nLevels rows of nLevels - 1 doubles (row = level); null for a
                                 // CLASS variable that no effect uses
    LevInternalValue* internalValues;   // per level
    int32_t* levelSearch;        // CLASS: the level indices in the byte order of their texts, for
                                 // zlevlwh's binary search (null: zlevlwh searches linearly)
};

// One effect of a model.
struct LevEffect {
    char* name;                  // NUL-terminated ("Intercept" for the intercept effect)
    int32_t firstColumn;         // index of the effect's first design column
    int32_t nColumns;            // number of its design columns
    int32_t nCont;               // continuous variables: indices into LevModel::contVars
    int32_t* contVars;           // (a variable may repeat: x*x)
    int32_t nCrossed;            // crossed CLASS variables: indices into LevModel::classVars
    int32_t* crossed;            // points at classVars[0]
    int32_t nNested;             // nesting CLASS variables
    int32_t* nested;             // points at classVars[nCrossed]
    int32_t nClass;              // nCrossed + nNested
    int32_t* classVars;          // crossed indices, then nested ones
    int32_t nCells;              // GLM: level combinations found (1 without CLASS variables)
    int32_t* cells;              // rows of nClass level indices (crossed first, then nested)
    int32_t* strides;            // nClass multipliers of the cell lookup (own array per model copy)
};

// The per-effect values of the observation being coded.
struct LevEffectValue {
    double product;              // product of the effect's continuous values
    int32_t cell;                // GLM coding: the cell index
};

struct LevModel {
    int32_t nColumns;            // design columns, the sum of the effects' nColumns
    uint8_t flags;               // LevModelFlag bits
    int32_t nClass;
    LevVar* classVars;           // in CLASS-list order
    int32_t nCont;
    LevVar* contVars;            // in the order of the continuous list
    LevVar* freqVar;             // FREQ variable, null when none
    double freqValue;            // FREQ value of the observation being levelized
    int32_t nEffects;
    LevEffect* effects;          // effect 0 is the intercept unless LEV_NO_INTERCEPT
    LevEffectValue* effectValues;   // one per effect
    int32_t defaultOrder;        // 'M'
    int32_t defaultParam;        // 0
    int32_t defaultRef;          // -2
    int32_t defaultCprefix;      // -1 when not given
    int32_t defaultLprefix;      // -1 when not given
    int32_t defaultDescending;   // 0
    char** columnNames;          // nColumns NUL-terminated names of the design columns
    char** columnLabels;         // nColumns NUL-terminated labels
};

// Fills an empty model from the option lists of a statement node: the continuous variables
// (list slot contList), the CLASS variables (classList) and the effects (effectList, a list of
// EffectRec pointers). A negative slot skips that list. Arrays come from the host's parse-time
// pool. Returns 0; 1 when a list names a variable the data set does not describe.
int32_t zlevmod(LevModel* model, DataSet* ds, int32_t contList, int32_t classList,
                StatementNode* statement, int32_t effectList, int32_t noIntercept,
                int32_t fullRank);

// Fills one LevEffect from one parsed effect, its arrays from the pool.
int32_t zlevglm(LevEffect* effect, const EffectRec* parsed, AllocatorObject* pool);

// Degrees of freedom of an effect: its number of design columns under the model's coding.
int32_t zlevedf(const LevModel* model, int32_t effectIndex);

// Columns of an effect under full-rank coding, computed in 64 bits (-1 past INT32_MAX).
int64_t zlevfrc(const LevModel* model, int32_t effectIndex);

// Gives a CLASS variable the options of another: ORDER=, PARAM=, REF=, DESCENDING, CPREFIX=
// and LPREFIX=.
void copyClassOptions(const LevVar& source, LevVar& destination);

// Copies a model into destination with new variable and effect arrays from the pool: CLASS
// variables keep their descriptor, ORDER=, PARAM=, REF=, DESCENDING, CPREFIX= and LPREFIX=,
// continuous variables their descriptor; effects keep their names and lists, with strides of
// their own. A copy is not levelized. Returns 0, 1 when an allocation failed.
int32_t tlogczm(const LevModel* source, LevModel* destination, AllocatorObject* pool);

// Makes the LEV_TEXT-byte formatted values of the model's CLASS variables (one after the other)
// the texts their levels are keyed and printed by: line ends and tabs become blanks, a
// character value is left-justified, and a UTF-8 character that the field's end cut is
// blanked whole.
void LevelTexts(const LevModel* model, char* texts);

// A new model from the pool filled by tlogczm; null when an allocation failed.
LevModel* DupModel(const LevModel* source, AllocatorObject* pool);
