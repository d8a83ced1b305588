// The procedure's statement grammar, handed to the host's syntax processor, and the numbers
// of the option slots and flag bits that the grammar's semantic actions fill.
#pragma once

#include "host/qevhost.h"

// The grammar control block of the run (allocated from the host; the run ends with exit code
// 1016 when that fails).
GrammarControl* tlogisg();

// The tables themselves, for the grammar's own checks.
const GrammarStatement* grammarStatements(int32_t* count);
const GrammarOption* grammarOptions(int32_t* count);
const GrammarProduction* grammarProductions(int32_t* count);

// Slots of the procedure statement's record (which MODEL, CLASS, WEIGHT, FREQ, BY and
// INITIAL$ share).
enum RootSlot : int16_t {
    SLOT_BY = 0,
    SLOT_CONTINUOUS = 1,
    SLOT_CLASS = 2,
    SLOT_TRIALS = 3,
    SLOT_RESPONSE = 4,
    SLOT_EFFECTS = 5,
    SLOT_INITIAL = 6,
    SLOT_WEIGHT = 7,
    SLOT_GCONV = 8,
    SLOT_PROC_ALPHA = 9,
    SLOT_MAXITER = 10,
    SLOT_XCONV = 11,
    SLOT_SINGULAR = 12,
    SLOT_BEST = 13,
    SLOT_START = 14,
    SLOT_STOP = 15,
    SLOT_INCLUDE = 16,
    SLOT_SLENTRY = 17,
    SLOT_SLSTAY = 18,
    SLOT_LINK = 19,
    SLOT_ORDER = 20,
    SLOT_SELECTION = 21,
    SLOT_MAXSTEP = 22,
    SLOT_FCONV = 23,
    SLOT_ABSFCONV = 24,
    SLOT_MODEL_COUNT = 25,
    SLOT_FREQ = 26,
    SLOT_PPROB = 27,
    SLOT_MODEL_ALPHA = 28,
    SLOT_PLCONV = 29,
    SLOT_SCALE = 30,
    SLOT_PEVENT = 31,
    SLOT_CL_CODES = 32,
    SLOT_OUTROC = 33,
    SLOT_ROCEPS = 34,
    SLOT_AGGREGATE = 35,
    SLOT_OFFSET = 36,
    SLOT_TECHNIQUE = 37,
    SLOT_NCLUSTER = 38,
    SLOT_CONSTANT = 39,
    SLOT_HALFMAX = 40,
    SLOT_NAMELEN = 41,
    SLOT_WILLIAMS = 42,
    SLOT_INEST = 44,
    SLOT_OUTEST = 45,
    SLOT_DATA = 46,
    SLOT_BUILDRULE = 47,
    SLOT_CODING = 48,
    SLOT_RIDGEINIT = 50,
    SLOT_LACKFIT = 51,
    SLOT_HIERARCHY = 52,
    SLOT_RIDGING = 53,
    SLOT_CLASS_PARAM_POS = 54,
    SLOT_CLASS_PARAM = 55,
    SLOT_CLASS_PARAM_DEFAULT = 56,
    SLOT_CLASS_ORDER_POS = 57,
    SLOT_CLASS_ORDER = 58,
    SLOT_CLASS_ORDER_DEFAULT = 59,
    SLOT_CLASS_REF_POS = 60,
    SLOT_CLASS_REF = 61,
    SLOT_CLASS_REF_TEXT = 62,
    SLOT_CLASS_REF_DEFAULT = 63,
    SLOT_CLASS_DESC_POS = 64,
    SLOT_CLASS_DESC = 65,
    SLOT_CLASS_DESC_DEFAULT = 66,
    SLOT_CLASS_CPREFIX_POS = 67,
    SLOT_CLASS_CPREFIX = 68,
    SLOT_CLASS_CPREFIX_DEFAULT = 69,
    SLOT_CLASS_LPREFIX_POS = 70,
    SLOT_CLASS_LPREFIX = 71,
    SLOT_CLASS_LPREFIX_DEFAULT = 72,
    SLOT_MAXTIME = 73,
    SLOT_STATUSTIME = 74,
    SLOT_OUTSUFF = 75,
    SLOT_SORT_NONE = 76,
    ROOT_SLOT_COUNT = 77,
};

// Flag bits of the procedure statement's node.
enum RootFlag : int16_t {
    FLAG_SIMPLE = 1,
    FLAG_NOFIT = 2,
    FLAG_COVB = 3,
    FLAG_CORRB = 4,
    FLAG_CTABLE = 5,
    FLAG_ITPRINT = 6,
    FLAG_NORMALIZE = 7,
    FLAG_AGGREGATE = 8,
    FLAG_DEBUG = 9,
    FLAG_STEPWISE = 10,
    FLAG_SEQUENTIAL = 12,
    FLAG_FAST = 13,
    FLAG_STOPRES = 14,
    FLAG_PRINTI = 15,
    FLAG_PRINTQ = 16,
    FLAG_IPLOTS = 17,
    FLAG_INFLUENCE = 18,
    FLAG_DETAILS = 19,
    FLAG_COVOUT = 21,
    FLAG_BACKWARD = 22,
    FLAG_NOPRINT = 23,
    FLAG_NOINT = 24,
    FLAG_NORANKCORR = 25,
    FLAG_LACKFIT = 26,
    FLAG_DESCENDING = 27,
    FLAG_NOCHECK = 28,
    FLAG_RSQUARE = 29,
    FLAG_PL = 30,
    FLAG_NOSIMPLE = 31,
    FLAG_DATA_ON_DISK = 32,
    FLAG_HALVING = 34,
    FLAG_MLOGIT = 35,
    FLAG_EXACTONLY = 36,
    FLAG_NODUMMYPRINT = 37,
    FLAG_STB = 38,
    FLAG_EXPB = 39,
    FLAG_PARMLABEL = 40,
    FLAG_NORESCHI = 41,
    FLAG_EXACTOPTIONS = 42,
    FLAG_BUGCOPY = 43,
    FLAG_BUGITER = 44,
    FLAG_NOFREQLIMIT = 45,
    FLAG_NOSORT = 46,
};

// The statements with a node of their own.
enum TestSlot : int16_t { TEST_CODES = 1, TEST_NAMES = 2, TEST_NUMBERS = 3, TEST_LABEL = 4,
                          TEST_BRACE_NUMBERS = 5, TEST_BRACE_ENDS = 6, TEST_SLOT_COUNT = 9 };
enum TestFlag : int16_t { TEST_FLAG_PRINT = 1 };

enum UnitsSlot : int16_t { UNITS_CODES = 1, UNITS_VARIABLES = 2, UNITS_VALUES = 3,
                           UNITS_DEFAULT_CODES = 4, UNITS_DEFAULT_VALUES = 5,
                           UNITS_SLOT_COUNT = 6 };

enum OutputSlot : int16_t { OUTPUT_OUT = 1, OUTPUT_ALPHA = 2, OUTPUT_PREDICTED = 3,
                            OUTPUT_LOWER = 4, OUTPUT_UPPER = 5, OUTPUT_RESCHI = 6,
                            OUTPUT_RESDEV = 7, OUTPUT_H = 8, OUTPUT_DFBETAS = 9, OUTPUT_C = 10,
                            OUTPUT_CBAR = 11, OUTPUT_DIFDEV = 12, OUTPUT_DIFCHISQ = 13,
                            OUTPUT_XBETA = 14, OUTPUT_STDXBETA = 15, OUTPUT_XVPREDICT = 16,
                            OUTPUT_PREDPROBS = 17, OUTPUT_SLOT_COUNT = 18 };
enum OutputFlag : int16_t { OUTPUT_FLAG_PROFILE = 1 };

enum ContrastSlot : int16_t { CONTRAST_EFFECTS = 1, CONTRAST_NUMBERS = 2,
                              CONTRAST_ENTRY_ENDS = 3, CONTRAST_ROW_ENDS = 4,
                              CONTRAST_LABEL = 5, CONTRAST_SINGULAR = 6,
                              CONTRAST_INTERCEPT_NUMBERS = 7, CONTRAST_INTERCEPT_ENDS = 8,
                              CONTRAST_ESTIMATE = 9, CONTRAST_ALPHA = 10,
                              CONTRAST_SLOT_COUNT = 11 };
enum ContrastFlag : int16_t { CONTRAST_FLAG_E = 1, CONTRAST_FLAG_ESTIMATE = 2 };

enum ExactSlot : int16_t { EXACT_LABEL = 1, EXACT_EFFECTS = 2, EXACT_ESTIMATE = 3,
                           EXACT_OUTDIST = 4, EXACT_ALPHA = 5, EXACT_SLOT_COUNT = 10 };
enum ExactFlag : int16_t { EXACT_FLAG_ESTIMATE = 1, EXACT_FLAG_JOINT = 2,
                           EXACT_FLAG_JOINTONLY = 3, EXACT_FLAG_ONESIDED = 4 };
