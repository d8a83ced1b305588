// The boundary between the procedure module and the Qev host.
//
// Both sides include this header and nothing else of each other. The host hands the module
// two anchors when it loads it (mcn_main): the global control block `HostGlobal`, which
// carries the host's blocks and the vector of host routines `HostVector`, and the process
// anchor, which the module only passes back to `vir2g`. Every record the two sides share is
// declared here with named fields; neither side reads a record by byte offset.
//
// The vector only ever grows at its end: a routine keeps its place once it has one, and the
// host fills `HostVector::routineCount` with the number of routines it carries, so that a
// module can refuse a host older than itself. No routine takes C varargs: messages and
// formats take their arguments as an array of `HostArg`.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------
// Messages and their typed arguments.

// The message set of the procedure's own messages, titles and labels; the host's catalogue
// carries their texts.
constexpr int32_t PROC_MSG_SET = 372;

// Typed arguments of messages and formats.

enum HostArgKind : int16_t {
    HOST_ARG_INT = 1,     // value.i
    HOST_ARG_DOUBLE = 2,  // value.d
    HOST_ARG_TEXT = 3,    // value.text with length; length < 0: the text ends at its NUL
    HOST_ARG_HANDLE = 4,  // value.handle, a TextHandle (the %k directive)
};

struct HostArg {
    int16_t kind;
    int32_t length;
    union {
        int64_t i;
        double d;
        const char* text;
        const void* handle;
    } value;
};

// ---------------------------------------------------------------------------------------
// Memory: a pool is an allocator object whose first routine allocates and whose second frees.
// The host's own state follows these two words.

struct AllocatorObject {
    void* (*allocate)(AllocatorObject* self, size_t bytes, int flags);
    void (*release)(AllocatorObject* self, void* block, long size, int mode);
};

// ---------------------------------------------------------------------------------------
// Opaque host objects. The module keeps their handles and passes them back.

struct DataSet;       // an input or output data set
struct UtilFile;      // a utility file of fixed-length records
struct PrintHandle;   // a print destination (log, procedure output, messages)
struct VectorGet;     // a vector-get list over a data set's current observation
struct TextHandle;    // a text of the output-delivery layer
struct VarWriter;     // the variable definitions and row writer of an output data set

// The print-layout block that xpoutl hands back.
struct PrintLayout {
    int32_t lineSize;
    int32_t pageSize;
};

// ---------------------------------------------------------------------------------------
// The per-run block of the module (allocated by xinit, stored in the task's procedure slot).
// The host's syntax processor, the statement check and the effect-list actions find it there.

struct StatementNode;
struct EffectParseState;

struct ModuleBlock {
    StatementNode* parseRoot;        // the procedure statement's node (syntax processor)
    StatementNode* currentNode;      // the node whose semantic actions are running
    int16_t parseStatus;             // nonzero: the syntax processor failed
    DataSet* inputDataSet;           // where effect variables are looked up (host)
    int16_t currentSlot;             // option slot of the list being read when an action runs
    void* effectAction;              // the effect-list action routine (zeffect)
    EffectParseState* effectState;   // the state of the effect-list actions
    uint32_t* checkOnce;             // the statement check's once-word
    PrintHandle* logHandle;          // xpplog
    PrintHandle* printHandle;        // xppprn
    PrintLayout* printLayout;        // xpoutl
    PrintHandle* messageHandle;      // xppmsg
    uint8_t traceSyntax;             // DEBUG contains "SYN"
    uint8_t traceSemantics;          // DEBUG contains "SEM"
};

// ---------------------------------------------------------------------------------------
// The task block and the global control block.

struct TaskBlock {
    void* taskHandle;                // handed to xpopen, xpoutl and vir2g
    ModuleBlock* procedureSlot;      // the running procedure's module block
    DataSet* defaultInput;           // the host's default input data set (null when none)
};

// Entries of the table of special doubles.
enum SpecialDouble {
    SPECIAL_MISSING = 46,     // the ordinary missing value
    SPECIAL_BLANK = 65,       // a blank cell of a printed table
    SPECIAL_LARGEST = 73,     // the largest double; also the upper infinite limit
    SPECIAL_LOWER_INF = 77,   // the lower infinite limit
    SPECIAL_COUNT = 128,
};

// Numbered translation tables (anchor word 27).
enum TranslationTable {
    XLT_IDENTITY = 0,
    XLT_LOWER = 1,
    XLT_UPPER = 2,
    XLT_EBCDIC_FREE_1 = 3,
    XLT_EBCDIC_FREE_2 = 4,
    XLT_COUNT = 5,
};

struct HostVector;

struct HostGlobal {
    uint32_t eyeCatcher;                       // HOST_GLOBAL_EYE
    const HostVector* vector;                  // the routines of the host
    TaskBlock* task;                           // anchor word 4
    AllocatorObject* allocator;                // anchor word 5
    const unsigned char* collatingTable;       // anchor word 6 (256 bytes)
    const double* specialDoubles;              // anchor word 9 (SPECIAL_COUNT doubles)
    AllocatorObject* heap;                     // anchor word 10
    AllocatorObject* parsePool;                // anchor word 19, lives for the whole run
    const unsigned char* const* translation;   // anchor word 27 (XLT_COUNT tables of 256)
};

constexpr uint32_t HOST_GLOBAL_EYE = 0x51455647u;  // "QEVG"

// ---------------------------------------------------------------------------------------
// Output objects. The module's dispatcher wobmth walks these class blocks itself; they are
// built by the host.

struct OutAttr {
    uint16_t key;
    uint16_t type;
    uint32_t reserved;     // not read or written by the module
    union {
        char ch;                                 // type 1
        int32_t i;                               // type 3
        double d;                                // type 5
        const void* address;                     // types 6, 7, 9, 11, 17
        void* object;                            // type 12 (the host writes handle-out keys)
        struct { uint32_t pad; int32_t flag; } boolean;             // type 13
        struct { uint16_t pad; uint16_t length; const char* text; } counted;  // type 20
        const TextHandle* textHandle;            // type 66
        const TextHandle* const* textHandleAddress;  // type 67
    } value;
};

// The value types of OutAttr.
enum OutAttrType : uint16_t {
    OAT_CHAR = 1, OAT_INT = 3, OAT_DOUBLE = 5, OAT_ARRAY6 = 6, OAT_LABELS = 7, OAT_ARRAY9 = 9,
    OAT_DOUBLES = 11, OAT_OBJECT = 12, OAT_BOOL = 13, OAT_BOUND = 17, OAT_COUNTED = 20,
    OAT_TEXT = 66, OAT_TEXT_ADDRESS = 67,
};

typedef int32_t (*OutMethodFn)(void* object, void* data, intptr_t value, int32_t count,
                               OutAttr* records);

struct OutDescriptor {
    OutMethodFn routine;
    void* reserved;
    intptr_t value;          // handed to the routine
};

struct OutMethodEntry {
    OutMethodEntry* next;
    void* data;
    const OutDescriptor* descriptor;
    uint32_t number;
};

struct OutClass {
    const OutClass* parent;             // null at the root of the chain
    OutMethodEntry* const* buckets;     // chains of method entries
    uint32_t bucketMask;
    const OutDescriptor* ownHandler;    // the class's own handler (endGroup)
    void* ownData;
};

// Every output object begins with its class.
struct OutObjectHeader {
    const OutClass* outClass;
};

constexpr int32_t OUT_UNKNOWN_METHOD = static_cast<int32_t>(0x80008001u);
// Other failures of output methods: a required attribute is missing or of the wrong type; the
// object is not in a state that allows the method (a definition already ended, an instance
// already closed); a handle argument is not a live object of the kind the method needs.
constexpr int32_t OUT_BAD_ATTRIBUTE = static_cast<int32_t>(0x80008002u);
constexpr int32_t OUT_WRONG_STATE = static_cast<int32_t>(0x80008003u);
constexpr int32_t OUT_WRONG_OBJECT = static_cast<int32_t>(0x80008004u);

// The value that the class's own handler receives from endGroup.
constexpr intptr_t OUT_HANDLER_END_GROUP = 4;

// Method numbers of the output objects.
enum OutMethodNumber : int32_t {
    OM_CREATE_OBJECT = 147,
    OM_ADD_COLUMN = 338,
    OM_END_DEFINITION = 298,
    OM_SET_TEMPLATE_DEFAULTS = 316,
    OM_OPEN_INSTANCE = 422,
    OM_BIND_COLUMNS = 346,
    OM_EMIT_ROW = 329,
    OM_END_ROWS = 299,
    OM_CLOSE_INSTANCE = 428,
    OM_ADD_NOTE = 358,
    OM_SET_ATTRIBUTES = 439,
    OM_CREATE_GROUP = 300,
    OM_BEFORE_INDEX_PLOTS = 435,
    OM_OUTPUT_MATRIX = 388,
    OM_ADD_FACTOID_ENTRY = 164,
    OM_BEGIN_EQUATION = 362,
    OM_BEGIN_PRINTED_OUTPUT = 446,
    OM_END_PRINTED_OUTPUT = 447,
};

// Attribute keys of the output methods.
enum OutAttrKey : uint16_t {
    OK_OBJECT = 0,            // positional object (type 12)
    OK_COLUMN_TYPE = 103,     // 1 hidden control, 3 integer, 5 double, 6 text
    OK_STORAGE = 105,         // matrix storage code, two characters
    OK_NAME = 138,
    OK_CLASS = 143,           // "rux" or "template"
    OK_HANDLE_OUT = 144,
    OK_KIND = 146,            // "data", "factoid", "equation", "title", "manager"
    OK_MINUS_ONE = 148,
    OK_TERM_COUNT = 211,
    OK_DECIMALS = 270,
    OK_WIDTH = 272,
    OK_ALIGNMENT = 273,
    OK_BOUND = 285,
    OK_STEP_FLAG = 286,
    OK_VALUE = 287,
    OK_STEP_TEXT = 288,
    OK_TEXT_WIDTH = 289,
    OK_END_ROWS = 291,
    OK_TITLE = 296,
    OK_TERM_LABELS = 299,
    OK_END_FACTOID = 300,
    OK_TITLE2 = 310,
    OK_VARIABLE = 311,
    OK_TEMPLATE = 339,
    OK_COLUMN_NUMBER = 347,
    OK_GROUP_FLAG_358 = 358,
    OK_EQUATION_LHS = 363,
    OK_EQUATION_CONSTANT = 364,
    OK_TERM_COEFFICIENTS = 365,
    OK_LEVEL = 371,
    OK_FACTOID_COLUMN = 376,
    OK_FOOTNOTE = 378,
    OK_MESSAGE_SET = 383,
    OK_MATRIX_VALUES = 389,
    OK_MATRIX_ROWS = 390,
    OK_MATRIX_COLUMNS = 391,
    OK_ROW_LABELS = 398,
    OK_COLUMN_LABELS = 408,
    OK_GROUP_FLAG_435 = 435,
    OK_STEP_NUMBER = 437,
    OK_TEXT_ROLE = 440,       // setAttributes: 2 when the text is a note on the fit, not a title
    OK_INSTANCE_TITLE = 504,
    OK_TEXT = 577,
    OK_MANAGER_FLAG = 2558,
};

// An entry of a label array (value type 7): a 16-bit field left zero, the text's length and
// the text, the shape of a counted-text attribute value (and of the module's name entries).
struct OutLabel {
    uint16_t pad;
    int16_t length;
    const char* text;
};

// ---------------------------------------------------------------------------------------
// Data sets: what xvname tells of a variable.

struct VarDesc {
    char name[32];           // blank-padded
    int32_t nameLength;
    char label[256];         // blank-padded
    int32_t labelLength;
    int32_t type;            // 1 numeric, 2 character
    int32_t length;          // bytes: 8 for numeric, the longest value for character
    char format[32];         // format name, blank when none
    int32_t formatWidth;
    int32_t formatDecimals;
    int32_t formattedWidth;  // width of the formatted value
    int32_t number;          // 1-based number in the data set
};

enum DataSetInfoItem {
    DSINFO_TYPE = 21,        // data-set type text
    DSINFO_LABEL = 22,       // data-set label text
    DSINFO_USABLE = 23,      // int32: 1 usable, 0 not usable, -1 cannot be opened
    DSINFO_NAME = 81,        // i16 length followed by the text
};

// Modes of xvgetd.
enum VectorGetMode {
    VGET_FORMATTED = 4,      // formatted value, blank padded to the destination length
    VGET_RAW = 8,            // raw value: a double, or the character bytes
};

// Status words returned by host routines.
constexpr uint32_t HOST_VAR_NOT_FOUND = 0x8001F82Du;
constexpr uint32_t HOST_EOF_MASK = 0x803FFFFFu;
constexpr uint32_t HOST_EOF = 0x801u;

// ---------------------------------------------------------------------------------------
// Utility files: temporary files of records.

struct UtilFileDesc {
    char type[8];            // "UTILITY "
    uint32_t flags;          // 0x80000008
    int32_t recordLength;    // 0: records of any length
};

enum UtilPoint : int64_t {
    UTIL_POINT_START = 0,    // xcpoint: go back to the start for reading
    UTIL_POINT_EMPTY = -2,   // xcpoint: empty the file for rewriting
};

// ---------------------------------------------------------------------------------------
// Name lists of the syntax processor: a chain of chunks. Each chunk holds names one after
// another in its names area, each a signed length byte (0..127) followed by the text, and
// lastIndex is the 0-based index, over the whole list, of the chunk's last name. The module
// reads them with zgetnmr and zgetnma; the host builds them.

constexpr int HOST_NAME_CHUNK_AREA = 240;    // bytes of names per chunk

struct HostNameChunk {
    uint32_t hostWord;                       // the host's
    HostNameChunk* next;                     // null at the end of the list
    uint16_t hostHalf;                       // the host's
    int16_t lastIndex;                       // index of the chunk's last name in the list
    signed char names[HOST_NAME_CHUNK_AREA]; // length byte, text, length byte, text, ...
};

// ---------------------------------------------------------------------------------------
// The statement grammar and the parse tree.
//
// The module carries its statement grammar as data (GrammarControl, handed over by
// tlogisg); the host's syntax processor (xsproc) tokenizes the statements of the run, parses
// them with that grammar only, and carries out the grammar's semantic actions, building one
// StatementNode per statement with an option record of OptionSlots.
//
// Grammar notation of GrammarStatement::form, GrammarOption::form and
// GrammarProduction::body: items separated by blanks.
//   KEYWORD        a keyword, matched case-insensitively against a name; a keyword ending in
//                  "$" also matches the name without its "$"
//   '('            a punctuation mark: ( ) * + , - / : = @ { | } in quotes
//   <INT>          a token class: <NAME> <QS> <INT> <NBR> <COMPOUND> <FMT> <DATE> <TIME>
//                  <DATETIME> <MISSING> <VLITERAL> <CATNAME> <QEVDS>, and <RAW>, the text up to
//                  the parenthesis that closes the one before it, taken as it stands
//   name           a production of GrammarControl::productions, or the option group of that
//                  name: any one option of GrammarControl::options with that group
//   [ a ]  { a }   a optional; a repeated zero or more times
//   ( a | b )      one of the alternatives, tried in order
//   #t:p1,p2,...   semantic action of type t with its parameters (#t alone: none)
//   ^              in a statement form: where the statement's keyword stands (when the form
//                  has no ^, the keyword comes first)
// The semantic actions run in statement order once the whole statement has been recognised;
// an action that "takes the following value" applies to the next value token.

enum TerminalClass : int16_t {
    TERM_ENDJB = 1,       // the end of a statement
    TERM_NAMEX = 2,       // a name
    TERM_QS = 3,          // a quoted string
    TERM_INT = 4,         // an integer
    TERM_NBR = 5,         // a number
    TERM_COMPOUND = 6,    // a compound name lib.member
    TERM_FMT = 7,         // a format
    TERM_DATE = 8,        // a date literal '...'d
    TERM_TIME = 9,        // a time literal '...'t
    TERM_DATETIME = 10,   // a datetime literal '...'dt
    TERM_MISSING = 11,    // a missing value . .A-.Z ._
    TERM_VLITERAL = 12,   // a name literal '...'n
    TERM_CATNAME = 13,    // a catalogue name
    TERM_QEVDS = 14,      // a data-set name
    TERM_PUNCT = 20,      // a punctuation mark (SyntaxToken::punct holds the character)
    TERM_KEYWORD = 30,    // a keyword of the grammar (text: the keyword, without a final $)
    TERM_RAW = 40,        // raw text taken as it stands (data-set options)
};

// One token of the statement text, as the syntax processor hands it to the semantic
// actions and to the effect-list actions.
struct SyntaxToken {
    int16_t terminal;      // TerminalClass
    char punct;            // the punctuation character of TERM_PUNCT, else 0
    int32_t line;          // 1-based line of the program
    int32_t column;        // 1-based column
    const char* text;      // the token's text: a name as written, a string without quotes
    int32_t length;        // its length
    double number;         // INT, NBR, DATE, TIME, DATETIME, MISSING: the value
};

// A semantic action of the grammar: its type (1 to 39) and parameters.
struct SemanticAction {
    int16_t type;
    int16_t count;         // parameters that follow
    int16_t params[8];
};

// The effect-list actions (type 39) handed to zeffect: the action number and its argument.
struct EffectActionCode {
    int16_t number;
    int16_t argument;
};
typedef void (*EffectActionFn)(void* context, const SyntaxToken* token, EffectActionCode action);

struct GrammarStatement {
    const char* name;       // the statement's keyword, also its node's name ("TEST")
    const char* spellings;  // other spellings of the keyword, blank-separated
    const char* form;       // the statement after its keyword (or with ^ where it stands)
};

struct GrammarOption {
    const char* group;      // the option group (a name usable in forms)
    const char* keyword;    // the option's keyword
    const char* spellings;  // other spellings, blank-separated
    const char* form;       // what follows the keyword, with the actions that place it
};

struct GrammarProduction {
    const char* name;       // a value form
    const char* body;
};

// The grammar control block that tlogisg hands to the syntax processor.
struct GrammarControl {
    uint32_t version;                        // 1
    const char* procedureName;               // the statement that begins a run
    const GrammarStatement* statements;
    int32_t statementCount;
    const GrammarOption* options;
    int32_t optionCount;
    const GrammarProduction* productions;
    int32_t productionCount;
    void* tokenRoutine;                      // the host's token routine, host-callable
    void* semanticRoutine;                   // the host's semantic routine, host-callable
    void* tokenAnchor;                       // the tokenizer over the run's text (xtanch)
    void* hostTables;                        // the host's compiled form of the grammar
};

// Handed to xsproc; the fifth word is the statement check.
struct ParseUserBlock {
    void* hostWords[4];
    int32_t (*check)();
    void* hostTail[7];
};

// Value kinds of an option slot.
enum OptionKind : uint8_t {
    OPTION_NUMBER = 1,      // number: a value or a keyword code
    OPTION_TEXT = 3,        // text, textLength
    OPTION_LIST = 8,        // entries, count, listKind
    OPTION_DATASET = 17,    // dataSet
};

// What the entries of a list slot are.
enum OptionListKind : uint8_t {
    LIST_CODES = 1,         // int16_t keyword codes (and positions written by type 31)
    LIST_VARIABLES = 3,     // int16_t variable numbers of the input data set, from 1
    LIST_NUMBERS = 4,       // doubles
    LIST_TEXTS = 7,         // texts of entryWidth bytes: blank-padded, the last byte NUL
    LIST_POINTERS = 9,      // pointers (effect records)
    LIST_NAMES = 25,        // entries is the first HostNameChunk of a host name list
};

// One option slot of a statement's option record.
struct OptionSlot {
    uint8_t given;          // nonzero: the option was written
    uint8_t kind;           // OptionKind
    uint8_t listKind;       // OptionListKind, for OPTION_LIST
    uint8_t reserved;
    int32_t count;          // list entries (at most 32767)
    int32_t capacity;       // room of entries, in entries; a writer that needs more copies
    int32_t entryWidth;     // bytes per entry
    double number;          // OPTION_NUMBER
    const char* text;       // OPTION_TEXT, terminated
    int32_t textLength;
    void* entries;          // OPTION_LIST, in the host's parse-time pool
    DataSet* dataSet;       // OPTION_DATASET
};

constexpr int32_t STATEMENT_FLAG_BYTES = 36;
constexpr int32_t OPTION_LIST_LIMIT = 32767;

// A node of the parse tree: the procedure statement is the root, the statements with a node
// of their own follow it through next.
struct StatementNode {
    StatementNode* next;
    char name[8];                            // blank-padded
    uint8_t flags[STATEMENT_FLAG_BYTES];     // bit b: byte b / 8, mask 0x80 >> (b % 8)
    OptionSlot* options;                     // slots 0 to slotCount - 1
    int16_t slotCount;
    int32_t line;                            // where the statement begins
};

// True when a statement node's flag `bit` is set (bit 0 is the high bit of the first byte).
inline bool statementFlag(const StatementNode* node, int bit) {
    return bit >= 0 && bit < STATEMENT_FLAG_BYTES * 8 &&
           (node->flags[bit / 8] & (0x80u >> (bit % 8))) != 0;
}

// The status xsproc returns for a statement error.
constexpr int32_t SYNTAX_STATUS_ERROR = 3000;

// ---------------------------------------------------------------------------------------
// Connection blocks in the module's data, read by the host when it loads the module.

struct ProcControlNode {
    uint32_t fixedHead[3];           // 0xFFFF0000, 0x400, 0x400
    char name[8];                    // procedure name, no terminator
    uint32_t zero;
    int (*entry)();                  // the procedure entry
    uint32_t fixedTail[4];           // 3, 0x25D3, 0x2003BE24, 15
};

struct ImageInfo {
    char eyeCatcher[24];             // "Qev_Image_Information=", NUL-padded
    unsigned char magic[4];          // the bytes B0 BD EB ED
    uint32_t fixedWord;              // 8
    char release[6];                 // for example "1.00"
    char buildLevel[20];
    char buildDate[26];              // "Dec 19 2026"
    const ProcControlNode* const* procedures;   // null-terminated procedure list
    const char* notice;
    char version[4];                 // "001"
};

constexpr char IMAGE_EYE_CATCHER[] = "Qev_Image_Information=";
constexpr unsigned char IMAGE_MAGIC[4] = {0xB0, 0xBD, 0xEB, 0xED};

// ---------------------------------------------------------------------------------------
// The host sort, paged files, cell pools and catalogue objects (used by the record sort).

struct PagedFile;     // a file of numbered pages (pages from 1)
struct CellPool;      // a pool of cells of one size
struct CatalogObject; // an open catalogue object

// Record routines that the host sort calls: the input routine points `record` at the next
// record and returns 0, or 2049 at the end of the input; the output routine takes one sorted
// record. Any other nonzero result ends the sort with that status.
typedef int32_t (*HostSortInput)(void* context, void** record);
typedef int32_t (*HostSortOutput)(void* context, const void* record);

// One option offered to the host sort. The host sets accepted[0] nonzero for an option it takes
// on (2 for a MODIFY whose records the caller must buffer in a pool of its own) and may write
// valueLength back (MODIFY: the offset of the record inside the host's record).
struct HostSortOption {
    const char* name;
    int32_t nameLength;
    const void* value;
    int32_t valueLength;
    uint8_t accepted[4];
};
struct HostSortOptionList {
    int32_t count;
    HostSortOption* entries;
};

// One key of the host sort: the field's length and 1-based position in the record; character
// is 0 exactly for a double (ordered by value, missing values lowest), else the bytes are
// compared unsigned; descending 1 reverses the key.
struct HostSortKey {
    int32_t length;
    int32_t position;
    uint8_t character;
    uint8_t descending;
    uint8_t spare[2];
};
struct HostSortKeyList {
    int32_t count;
    HostSortKey* keys;
};

// Statuses of the host sort.
constexpr uint32_t HOST_SORT_INTERNAL = 8212;        // the caller must sort itself
constexpr uint32_t HOST_SORT_END_OF_INPUT = 2049;    // what an input routine returns at the end

// Modes of xcbgetp and the status of xcbcnob when fewer buffers were granted.
constexpr int32_t PAGE_READ = 0;
constexpr int32_t PAGE_NEW = 16;
constexpr uint32_t PAGE_FEWER_BUFFERS = 0x803u;

// A catalogue object's descriptor: its type (for example "TRANTAB "), its name, the access
// mode (1 read, 2 write) and, for writing, the longest record.
struct CatalogDesc {
    char type[8];
    const char* name;
    int32_t nameLength;
    int32_t mode;
    int32_t recordLength;
};

// Statuses of the catalogue objects.
constexpr uint32_t CATALOG_NOT_FOUND = 0x8001C006u;
constexpr uint32_t CATALOG_END = 0x1C00Au;

// ---------------------------------------------------------------------------------------
// The vector of host routines. Grows only at its end.

// A request to the host's number formatter zfmt: the value is written right-aligned into
// outputLength bytes (blank-padded, not terminated). Codes: d ≥ 0 fixed with d decimals;
// -1 the most digits that fit the width; -99 exponent notation.
struct NumberFormatRequest {
    int32_t width;
    int32_t code;
    const double* value;
    int32_t valueLength;
    char* output;
    int32_t outputLength;
};

struct HostVector {
    uint32_t routineCount;                      // number of routines that follow

    // Connection and termination.
    void (*himodcn)();                          // marks the module connected; does nothing else
    // Ends the run with a return code: unwinds every frame of the module to the procedure entry.
    void (*xexit)(int32_t code, int32_t flags);
    // Makes a module routine callable by the host (on this machine: its address as it stands).
    int32_t (*vir2g)(void* routine, void** callable, void* taskHandle, void* processAnchor);
    void (*xebug)(const char* text);            // logs an internal error of the procedure

    // Supervisor messages.
    // Writes message `number` of message set `set` to the log, with its arguments.
    int32_t (*xpmlog)(int32_t set, int32_t number, const HostArg* args, int32_t nargs);
    // Writes the text of a message into buffer (at most size bytes); returns its length.
    int32_t (*xpmstr)(char* buffer, int32_t size, int32_t set, int32_t number,
                      const HostArg* args, int32_t nargs);
    // Writes a literal line to the log; a leading %1z, %2z or %3z gives its level.
    int32_t (*xpslog)(const char* format, const HostArg* args, int32_t nargs);
    // Writes a literal line to the procedure output.
    int32_t (*xpsout)(const char* format, const HostArg* args, int32_t nargs);
    void (*xprlog)(int32_t code);               // logs the message of a host status code

    // Line-printer output.
    int32_t (*xpopen)(void* taskHandle);        // opens the task's print destinations
    // Hands back the print layout (line and page size) of the task's listing.
    int32_t (*xpoutl)(void* taskHandle, PrintLayout** layout);
    PrintHandle* (*xppprn)();                   // the procedure output
    PrintHandle* (*xpplog)();                   // the log
    PrintHandle* (*xppmsg)();                   // the message destination
    int32_t (*xpdest)(int32_t destination);     // chooses where the print lines go
    int32_t (*xpage)();                         // starts a new listing page

    // Memory pools.
    // Creates a pool whose memory the host counts against MEMSIZE= and frees with xmpoold.
    AllocatorObject* (*xmpoolc)(AllocatorObject* parent, int32_t blockSize, int32_t flags);
    void (*xmpoold)(AllocatorObject* pool);     // frees a pool and everything allocated in it
    int32_t (*xmemdef)();                       // 1 when a memory shortage waits to be reported
    void (*xmemmsg)();                          // logs the out-of-memory message

    // System options.
    // The text of a character system option, by name.
    const char* (*xoptcgt)(const char* name, int32_t* status);
    // The value of a numeric system option, by name.
    double (*xoptigt)(const char* name, int32_t* status);

    // Data sets and observations.
    // Rewinds to the first BY group ('F') or to the first observation of the current one ('B').
    int32_t (*xbyrwnd)(DataSet* ds, char where);
    // Moves to the next BY group: nonzero while one remains (the whole data set is one group
    // without BY variables); data out of BY order end the groups with an error.
    int32_t (*xbynext)(DataSet* ds);
    // Reads the next observation of the current group: 1 read, 0 at the end of the group.
    int32_t (*xybyget)(DataSet* ds);
    int32_t (*xopnt)(DataSet* ds);              // goes back to the data set's first observation
    // Reads the next observation across BY groups: 1 read, 0 at the end of the data set.
    int32_t (*xoget)(DataSet* ds);
    // Reads (or, for an output data set, sets) one DataSetInfoItem of the data set.
    int32_t (*xoinfo)(DataSet* ds, int32_t item, void* value);
    // Reports the data set's error after a failed read or write with that status.
    int32_t (*xofprc)(DataSet* ds, int32_t status);

    // Variables.
    int32_t (*xvallv)(DataSet* ds, int32_t* count);   // the number of variables of the data set
    // Finds a variable by name: its 1-based number, or HOST_VAR_NOT_FOUND.
    uint32_t (*xvfind)(DataSet* ds, const char* name, int32_t length, int32_t* number,
                       int32_t flags);
    // Describes the variable with the given number.
    int32_t (*xvname)(DataSet* ds, int32_t number, VarDesc* desc);
    // The current observation's value of one variable: a double, its formatted text in 16
    // bytes, or its character bytes blank-padded to length.
    int32_t (*xvget1f)(DataSet* ds, int32_t number, double* value);
    int32_t (*xvget1v)(DataSet* ds, int32_t number, char* value16);
    int32_t (*xvget1c)(DataSet* ds, int32_t number, char* value, int32_t length);
    // Begins a vector-get list of up to count variables of the data set.
    int32_t (*xvgeti)(DataSet* ds, int32_t count, VectorGet** getter);
    // Adds a variable to the list: where its value goes, how long, VGET_RAW or VGET_FORMATTED.
    int32_t (*xvgetd)(VectorGet* getter, int32_t number, void* destination, int32_t length,
                      int32_t mode);
    // Fills every destination of the list from the current observation.
    int32_t (*xyvget)(VectorGet* getter);
    int32_t (*xvgete)(VectorGet* getter);       // ends the list

    // Utility files.
    int32_t (*xcopen)(UtilFile** file, const UtilFileDesc* desc);      // opens a new, empty file
    // Appends length bytes at the current position.
    int32_t (*xcwrite)(UtilFile* file, const void* buffer, int64_t length);
    // Reads length bytes from the current position; HOST_EOF at the end of the file.
    uint32_t (*xcread)(UtilFile* file, void* buffer, int64_t length);
    // Goes back to the start for reading, or empties the file for rewriting (UtilPoint).
    int32_t (*xcpoint)(UtilFile* file, int64_t where);
    int64_t (*xcnote)(UtilFile* file);          // the current position, for xcpntd
    int32_t (*xcpntd)(UtilFile* file, int64_t offset);   // moves to a position noted before
    int32_t (*xcclose)(UtilFile* file);         // closes and removes the file

    // Output delivery.
    int32_t (*xobinit)(void** root, int32_t flags);     // creates the run's root output object
    // A text handle of a text; of a format with its arguments; of a message; of a message with
    // its arguments.
    const TextHandle* (*ruxtxt)(const char* text, int32_t length);
    const TextHandle* (*ruxtxts)(const char* format, int32_t length, const HostArg* args,
                                 int32_t nargs);
    const TextHandle* (*ruxmsg)(int32_t set, int32_t number);
    const TextHandle* (*ruxmsgs)(int32_t set, int32_t number, const HostArg* args,
                                 int32_t nargs);

    // Vector arithmetic.
    // The sum of x[i]·y[i] over n elements with strides incx and incy, in order; 0 when n <= 0.
    double (*zinner)(int32_t n, const double* x, int32_t incx, const double* y, int32_t incy);
    // The Euclidean norm of n elements with the given stride, scaled against overflow.
    double (*zvenorm)(int32_t n, const double* x, int32_t stride);
    // Adds alpha·x·x′ to the packed symmetric matrix of order n.
    void (*zscp)(int32_t n, double alpha, const double* x, double* packed);
    // Sweeps the packed symmetric matrix on one pivot in place when its diagonal passes tol
    // (|tol| for a negative tol); the status bytes mark the pivots swept ('1'). 1 when swept.
    int32_t (*zsweep)(double* packed, int32_t pivot, int32_t order, char* status,
                      double* work, double tol);

    // Byte and text helpers.
    void (*vzBL)(void* p, int64_t n);           // fills n bytes with blanks
    // Copies a text into a field, filling the rest with blanks (the two may overlap).
    void (*vzMP)(const void* source, int64_t sourceLength, void* target, int64_t targetLength);
    int32_t (*vzE8)(const void* a, const void* b);      // nonzero when the 8 bytes are equal
    void (*wzstrup)(char* text, int64_t length);        // upper-cases the ASCII letters in place

    // New routines are added below this line, never above it.

    // The syntax processor: run the statements of the current run through a grammar, the
    // token routine, the semantic routine, and the tokenizer anchor over the run's text.
    int32_t (*xsproc)(GrammarControl* grammar, ModuleBlock* mb, int32_t traceFlags,
                      ParseUserBlock* user, void* reserved1, void* reserved2);
    int32_t (*xttk)(void* anchor, SyntaxToken* token, int32_t mode);
    int32_t (*xsem)(ModuleBlock* mb, const SemanticAction* action, const SyntaxToken* token);
    void* (*xtanch)(int32_t flags);

    // Number formatting: renders one value into a fixed-width field (NumberFormatRequest).
    int32_t (*zfmt)(NumberFormatRequest* request);

    // BY groups of a second data set (INEST=): take the BY variables of the first by name
    // (0, or 2 when one is missing), and move to the group matching the first's current one.
    int32_t (*xbylist)(DataSet* ds, DataSet* other);
    int32_t (*xbysync)(DataSet* ds, DataSet* other);
    // Prepares formatted reads of the listed variables (1-based numbers); 0 when all exist.
    int32_t (*xffile)(DataSet* ds, char mode, const int16_t* variables, int32_t count);

    // Output data sets. xvputi begins the variable definitions of an output data set (at most
    // `count` variables, names of at most maxNameLength characters) and hands back its writer;
    // xvnamei clears a descriptor for a new variable (numeric, length 8, no name, label or
    // format); xvputd adds the described variable bound to `address` (a double, or `length`
    // blank-padded bytes of a character variable), flags passed through; xvputcv adds copies of
    // the listed variables (1-based numbers) of another data set, whose values come from that
    // data set's current observation at each row; xvpute ends the definitions; xyvput writes
    // one row from the bound addresses. Each returns 0, or nonzero with the reason in the log.
    int32_t (*xvputi)(DataSet* ds, int32_t count, int32_t maxNameLength, VarWriter** writer);
    int32_t (*xvnamei)(VarWriter* writer, VarDesc* desc);
    int32_t (*xvputd)(VarWriter* writer, const VarDesc* desc, void* address, int32_t flags);
    int32_t (*xvputcv)(VarWriter* writer, DataSet* source, const int16_t* variables,
                       int32_t count);
    int32_t (*xvpute)(VarWriter* writer);
    int32_t (*xyvput)(VarWriter* writer);

    // The host sort. wzsrini offers a sort (options, keys, expected records, record length) and
    // hands back a handle, or 8212 when the host will not sort; wzsrsor sorts through the record
    // routines; wzsrter ends the sort. wrgtsub gives the sort product's name (its length, 0 when
    // none) and wrmksub selects a product by name. wzcsdbl rewrites an 8-byte double into 8
    // bytes whose unsigned byte order is the value order (missing values lowest, by kind).
    int32_t (*wzsrini)(void** handle, HostSortOptionList* options, const HostSortKeyList* keys,
                       int64_t recordLimit, int32_t recordLength);
    int32_t (*wzsrsor)(void* handle, HostSortInput in, void* inContext, HostSortOutput out,
                       void* outContext);
    int32_t (*wzsrter)(void* handle);
    int32_t (*wrgtsub)(char* name, int32_t capacity);
    int32_t (*wrmksub)(const char* name, int32_t length);
    void (*wzcsdbl)(const void* source, void* target);

    // Paged files. xcbpgsz gives the page size granted for a request (-2 the default, -1 the
    // smaller alternative); xcbopen opens a new file (the page size in and out); xcbgetp locks a
    // buffer for a page (PAGE_READ: with its contents, PAGE_NEW: to be filled); xcbwrtp writes a
    // locked page and releases its buffer; xcbmlok releases one unwritten; xcbcnob asks for more
    // buffers (PAGE_FEWER_BUFFERS when fewer were granted; count in and out); xcbclos closes.
    int32_t (*xcbpgsz)(int32_t request);
    int32_t (*xcbopen)(PagedFile** file, int32_t* pageSize, int32_t flags);
    int32_t (*xcbgetp)(PagedFile* file, int64_t page, int32_t mode, void** buffer);
    int32_t (*xcbwrtp)(PagedFile* file, int64_t page, void* buffer);
    int32_t (*xcbmlok)(PagedFile* file, int64_t page, void* buffer);
    int32_t (*xcbcnob)(PagedFile* file, int32_t which, int32_t* count, int32_t flags);
    int32_t (*xcbclos)(PagedFile* file);

    // Cell pools: wmrpcf makes a pool of cells of one size (initial cells at once, then
    // extensions of that many), wmrpc hands out a cell, wmrpcd frees the pool whole. Negative
    // results are failures.
    int32_t (*wmrpcf)(CellPool** pool, int32_t cellSize, int32_t initialCells,
                      int32_t extensionCells, int32_t flags);
    int32_t (*wmrpc)(CellPool* pool, void** cell);
    void (*wmrpcd)(CellPool* pool);

    // Catalogue objects of records with a kind each (CATALOG_NOT_FOUND, CATALOG_END), and a
    // host information item (1: the host's yield frequency, 0 when none).
    int32_t (*xhoopen)(CatalogObject** object, const CatalogDesc* desc);
    int32_t (*xhoread)(CatalogObject* object, void* buffer, int32_t length, int32_t* kind);
    int32_t (*xhowrit)(CatalogObject* object, const void* buffer, int32_t length, int32_t kind);
    int32_t (*xhoclos)(CatalogObject* object);
    int32_t (*xhcinfo)(int32_t item);

    // Polling and time: poll points in long loops, and the current date-time in seconds.
    void (*wtpoll)();
    void (*vtdoit)();
    double (*wzdttme)();

    // Line-printer lines and print options, used by the plot library. xpoptget/xpoptset read
    // and set a print option by number (1 centring, 2 page length, 5 line size, 7 current
    // line, 19 column offset, 21/24/25 page-keeping flags); xpout writes text at the current
    // print position of the pending line, xpskip(n) ends it and advances n lines (0: the line
    // is overprinted, which a listing cannot show: it ends the line too); xpleft(column, mode)
    // ends a pending line; xpfs formats a number right-aligned into width characters (decimals
    // 99: best fit), 0 or -1 when it does not fit (the field is then filled with '*');
    // xtitinf gives the number of title lines a page carries.
    int32_t (*xpoptget)(int32_t option);
    void (*xpoptset)(int32_t option, int32_t value);
    int32_t (*xpout)(const char* text, int32_t length);
    int32_t (*xpskip)(int32_t lines);
    void (*xpleft)(int32_t column, int32_t mode);
    int32_t (*xpfs)(double value, int32_t width, int32_t decimals, char* text);
    int32_t (*xtitinf)(int32_t* titleLines);

    // Utility files, read where they lie: the address of `length` bytes from `offset` when the
    // file is held in memory and holds them, else null (the file is on disk, or shorter). The
    // bytes stay there, unchanged, until the file is next written or closed.
    const void* (*xcview)(UtilFile* file, int64_t offset, int64_t length);
    // Utility files, written where they lie: `length` bytes at the current position of a file
    // held in memory, for the caller to fill (from any thread) before the file is next written,
    // read or closed; the file holds them and its position is after them. Null when the file
    // is on disk or the bytes would not stay in memory: nothing is reserved, and the caller
    // writes with xcwrite.
    void* (*xcreserve)(UtilFile* file, int64_t length);

    // Observations read by position, so that several threads can share one group's reading.
    // xbyobs gives the position of the first observation and the number of observations of
    // the current BY group ('B', as xbyrwnd 'B' would rewind it) or of the whole data set
    // ('A'); 0, or 1 for a bad handle or place. xyvgetn fills every destination of the list
    // from the observation at a position, as xyvget does from the current one, without moving
    // the data set's reading position: each thread reading through a list of its own may call
    // it at the same time as the others. 0; 2 when the position is outside the data set.
    int32_t (*xbyobs)(DataSet* ds, char where, int64_t* first, int64_t* count);
    int32_t (*xyvgetn)(VectorGet* getter, int64_t position);

    // Reads `length` bytes from `offset` without moving the file's position: the bytes read,
    // fewer when the file ends first, or -1 when the file cannot be read (the host logs why).
    // Several threads may read one file so at once while nothing writes, points or closes it.
    int64_t (*xcreadat)(UtilFile* file, int64_t offset, void* buffer, int64_t length);
};

// Number of routines this header declares; the module refuses a host with fewer.
constexpr uint32_t HOST_VECTOR_ROUTINES =
    static_cast<uint32_t>((sizeof(HostVector) - offsetof(HostVector, himodcn)) / sizeof(void*));

// The module's entry, found by the host with dlsym.
extern "C" typedef const void* (*McnMainFn)(HostGlobal* gcbAnchor, void* processAnchor);
