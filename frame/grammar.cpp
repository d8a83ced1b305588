// The procedure's statement grammar as data: its statements, their options with every
// spelling, the value forms, and the semantic actions that place each value into the
// statement's node (the notation is described with GrammarControl in host/qevhost.h).
//
// Semantic action types used below (parameters after the colon):
//   #1          begin the procedure statement (its node becomes the root)
//   #2          the statement's options go into the procedure statement's record
//   #3:n        a new statement node with slots 0 to n
//   #4          end of the statement
//   #5:b        set flag bit b
//   #6:s,k      store the following value into slot s (k 1 a number, 3 a text or keyword)
//   #7:s,k[,w]  append the following value to list s (k 1 a number, 3 a text of w characters)
//   #8:s,k      make slot s the current list (k 1 codes, 3 variables, 4 numbers, 9 effects)
//   #10:k       a variable-list element: 1 a variable, 2 a1-a9, 3 a--b, 4 a-NUMERIC-b,
//               5 a-CHARACTER-b, 6 a:, 7 _NUMERIC_, 8 _CHARACTER_, 9 _ALL_
//   #15         start a data-set name
//   #17:s,d     open the data set just named into slot s (d 1 input, 2 output)
//   #18:s,d     when slot s was not given, open the host's default data set for it
//   #19:k       number-list element: 1 a value, 2 TO, 3 BY a value, 4 end of the element,
//               5 BY a name (20) or ALT (99)
//   #20:lo[,hi] the following number must be at least lo (and at most hi)
//   #21         negate the following number
//   #22:v       append the code -v to the current list
//   #23:s,1,1   the statement's label into slot s
//   #24:s,d     append the constant d to list s
//   #25:k       name list: 1 append the name, 2 close a name range
//   #26:s,u     start a name list in slot s (u 1: names upper-cased)
//   #29:k       BY list: 0 end, 1 next variable, 2 DESCENDING, 3 NOTSORTED
//   #30:m       tokenizer mode m (m + 100 closes it)
//   #31:a,b     append to list a the current entry count of list b
//   #33:s,v     store the keyword code v into slot s
//   #36:k       data-set options in parentheses (1 open, 2 close)
//   #39:a[,b]   effect-list action a with argument b
#include "frame/grammar.h"

#include "frame/frame.h"
#include "host/hostcalls.h"

namespace {

// ---- Statements ------------------------------------------------------------------------

const GrammarStatement statements[] = {
    // statement  other spellings          form
    {"LOGISTIC", "LOGIST$ TLOGISTIC$", "#1 #3:76 { proc } #18:46,1 #4"},
    {"MODEL", "",
     "#2 ( #8:4,3 variable '/' #8:3,3 variable | #8:4,3 variable ) '=' "
     "#8:5,9 #39:7,0 #39:8,0 { effect } [ '/' { model } ] #24:25,1 #4"},
    {"CLASS", "", "#2 #8:2,3 { classitem } [ '/' { classdefault } ] #4"},
    {"WEIGHT", "", "#2 #8:7,3 variable [ '/' { weight } ] #4"},
    {"FREQ", "", "#2 #8:26,3 variable #4"},
    {"BY", "", "#2 #8:0,3 byitem { byitem } #29:0 #4"},
    {"INITIAL$", "", "#2 #8:6,4 numlist #4"},
    {"TEST", "",
     "#3:8 [ <NAME> #23:4,1,1 ':' ] ^ #8:1,1 #26:2,1 equation "
     "{ ',' #22:5 #24:3,1 equation } #22:5 [ '/' { test } ] #4"},
    {"UNITS", "UNIT$", "#3:5 ^ unitvar { unitvar } [ '/' { units } ] #4"},
    {"OUTPUT", "", "#3:17 ^ { output } [ '/' { outputopt } ] #18:1,2 #4"},
    {"CONTRAST", "",
     "#3:10 ^ #6:5,3 <QS> #8:1,9 #39:7,1 #39:8,0 crow { ',' crow } [ '/' { contrast } ] #4"},
    {"EXACT", "",
     "#3:9 ^ [ #6:1,3 <QS> ] #8:2,9 #39:7,1 #39:8,0 { exacteffect } [ '/' { exact } ] #4"},
};

// ---- Options ----------------------------------------------------------------------------

const GrammarOption options[] = {
    // group  keyword        other spellings     value form and where it lands

    // The procedure statement.
    {"proc", "DATA", "", "'=' dataset #17:46,1"},
    {"proc", "INEST", "IN$", "'=' dataset #17:44,1"},
    {"proc", "OUTEST", "OUT", "'=' dataset #17:45,2"},
    {"proc", "SIMPLE", "", "#5:1"},
    {"proc", "NOFIT", "GLOBAL$", "#5:2"},
    {"proc", "PCOV$", "PRINTC$ PRINTCOV$", "#5:3"},
    {"proc", "PCOR$", "PRINTCOR$", "#5:4"},
    {"proc", "CTABLE", "CT CTAB$", "#5:5"},
    {"proc", "PRINTIT$", "PITER$", "#5:6"},
    {"proc", "NORMWT$", "", "#5:7"},
    {"proc", "DEBUG$", "", "#5:9"},
    {"proc", "COVOUT", "", "#5:21"},
    {"proc", "NOPRINT", "", "#5:23"},
    {"proc", "DESCENDING", "DESC DESCEND$ DES$ RDESCENDING$ RDESC$", "#5:27"},
    {"proc", "NOSIMPLE$", "NOS$", "#5:31"},
    {"proc", "EXACTONLY", "", "#5:36"},
    {"proc", "ALPHA", "", "'=' #6:9,1 #20:0,1 number"},
    {"proc", "MAXITER", "MI$", "'=' #6:10,1 #20:0 integer"},
    {"proc", "EPSILON$", "", "'=' #6:12,1 number"},
    {"proc", "ORDER", "RORDER",
     "'=' ( DATA #33:20,1 | FORMATTED #33:20,2 | FREQ #33:20,3 | INTERNAL #33:20,4 )"},
    {"proc", "PPROB", "", "'=' #8:27,4 numlist"},
    {"proc", "PEVENT", "", "'=' #8:31,4 numlist"},
    {"proc", "NAMELEN", "", "'=' #6:41,1 #20:20,200 integer"},
    {"proc", "EXACTOPTIONS", "EXACTOPTION$ EXACTOPT$ XOPTIONS XOPTION$ XOPT$",
     "#5:42 '(' { exactoption } ')'"},

    // EXACTOPTIONS ( ... ).
    {"exactoption", "MAXTIME", "", "'=' #6:73,1 #20:0 integer"},
    {"exactoption", "STATUSTIME", "", "'=' #6:74,1 #20:0 integer"},
    {"exactoption", "OUTSUFF", "", "'=' dataset #17:75,2"},
    {"exactoption", "BUGCOPY$", "", "#5:43"},
    {"exactoption", "BUGITER$", "", "#5:44"},
    {"exactoption", "NOFREQLIMIT$", "", "#5:45"},
    {"exactoption", "NOSORT$", "", "#5:46"},
    {"exactoption", "SORT$", "", "[ '=' NONE #33:76,1 ]"},

    // MODEL / options.
    {"model", "NOFIT", "", "#5:2"},
    {"model", "COVB", "", "#5:3"},
    {"model", "CORRB", "", "#5:4"},
    {"model", "CTABLE", "CT", "#5:5"},
    {"model", "ITPRINT", "", "#5:6"},
    {"model", "AGGREGATE", "COMBINE$", "#5:8 [ '=' '(' #8:35,3 varelem { varelem } ')' ]"},
    {"model", "STEPWISE", "SW$", "#5:10"},
    {"model", "SEQUENTIAL", "SEQ$", "#5:12"},
    {"model", "FAST", "", "#5:13"},
    {"model", "STOPRES", "SR$", "#5:14"},
    {"model", "PRINTI$", "", "#5:15"},
    {"model", "PRINTQ$", "", "#5:16"},
    {"model", "IPLOTS", "IPLOT$", "#5:17"},
    {"model", "INFLUENCE", "I$", "#5:18"},
    {"model", "DETAILS", "DETAIL$", "#5:19"},
    {"model", "BACKWARD", "BW$", "#5:22"},
    {"model", "NOINT", "", "#5:24"},
    {"model", "NORANKCORR$", "NORC$", "#5:25"},
    {"model", "LACKFIT", "HLGOFT$", "#5:26 [ '(' #6:51,1 #20:0 number ')' ]"},
    {"model", "NOCHECK", "NOCHK$", "#5:28"},
    {"model", "RSQUARE", "RSQ$", "#5:29"},
    {"model", "PL", "PLIKE$",
     "#5:30 [ '(' ( CONV | PLCON$ | PLCONVERGE$ ) '=' #6:29,1 #20:0 number ')' ]"},
    {"model", "DATA_ON_DISK$", "", "#5:32"},
    {"model", "HALVING$", "", "#5:34"},
    {"model", "MLOGIT", "", "#5:35"},
    {"model", "NODUMMYPRINT", "NODESIGNPRINT$ NODP$", "#5:37"},
    {"model", "STB", "", "#5:38"},
    {"model", "EXPB", "EXPEST$", "#5:39"},
    {"model", "PARMLABEL", "LABELB$", "#5:40"},
    {"model", "NORESCHI$", "", "#5:41"},
    {"model", "GCONV", "GCONVERGE$", "'=' #6:8,1 #20:0 number"},
    {"model", "MAXITER", "MAXIT$", "'=' #6:10,1 #20:0 integer"},
    {"model", "XCONV", "CONVERGE XCONVERGE$", "'=' #6:11,1 #20:0 number"},
    {"model", "SINGULAR", "", "'=' #6:12,1 #20:0 number"},
    {"model", "BEST", "", "'=' #6:13,1 #20:0 integer"},
    {"model", "START", "", "'=' #6:14,1 #20:0 integer"},
    {"model", "STOP", "", "'=' #6:15,1 #20:0 integer"},
    {"model", "INCLUDE", "", "'=' #6:16,1 #20:0 integer"},
    {"model", "SLENTRY", "SLE", "'=' #6:17,1 number"},
    {"model", "SLSTAY", "SLS", "'=' #6:18,1 number"},
    {"model", "LINK", "L",
     "'=' ( LOGIT #33:19,0 | ( NORMIT | PROBIT ) #33:19,1 | CLOGLOG #33:19,2 )"},
    {"model", "SELECTION", "",
     "'=' ( ( NONE | N ) #33:21,0 | ( FORWARD | F ) #33:21,1 | ( BACKWARD | B ) #33:21,2 "
     "| ( STEPWISE | S ) #33:21,3 | SCORE #33:21,4 )"},
    {"model", "MAXSTEP", "", "'=' #6:22,1 #20:0 integer"},
    {"model", "FCONV", "FCONVERGE$", "'=' #6:23,1 #20:0 number"},
    {"model", "ABSFCONV", "ABSFCONVERGE$ DLIKE$", "'=' #6:24,1 #20:0 number"},
    {"model", "PPROB", "", "'=' #8:27,4 numlist"},
    {"model", "ALPHA", "", "'=' #6:28,1 #20:0,1 number"},
    {"model", "PLCONV", "", "'=' #6:29,1 #20:0 number"},
    {"model", "SCALE", "",
     "'=' ( #6:30,1 plainnumber "
     "| #6:30,3 ( WILLIAMS | W | WILLIAM$ ) [ '(' #6:42,1 number ')' ] "
     "| #6:30,3 ( PEARSON | P ) | #6:30,3 ( DEVIANCE | D ) | #6:30,3 ( NONE | N ) )"},
    {"model", "DSCALE", "", "#6:30,3 ^"},
    {"model", "PSCALE", "", "#6:30,3 ^"},
    {"model", "PEVENT", "", "'=' #8:31,4 numlist"},
    {"model", "PLCL", "LRCL$", "#8:32,1 #22:1"},
    {"model", "PLRL", "LRRL$", "#8:32,1 #22:2"},
    {"model", "WALDCL", "", "#8:32,1 #22:3"},
    {"model", "WALDRL", "", "#8:32,1 #22:4"},
    {"model", "RISKLIMITS", "RL$", "#8:32,1 #22:5"},
    {"model", "CL", "CI$", "#8:32,1 #22:6"},
    {"model", "CLPARM", "", "'=' #8:32,1 ( PL #22:7 | WALD #22:9 | BOTH #22:11 )"},
    {"model", "CLODDS", "", "'=' #8:32,1 ( PL #22:8 | WALD #22:10 | BOTH #22:12 )"},
    {"model", "OUTROC", "OUTR$", "'=' dataset #17:33,2"},
    {"model", "ROCEPS", "", "'=' #6:34,1 #20:0 number"},
    {"model", "OFFSET", "", "'=' #8:36,3 variable"},
    {"model", "TECHNIQUE", "TECH",
     "'=' ( ( FISHER | FS$ | EXPECTED$ ) #33:37,0 | ( NEWTON | NR$ | OBSERVED$ ) #33:37,1 )"},
    {"model", "NCLUSTER$", "", "'=' #6:38,1 #20:0 integer"},
    {"model", "CONSTANT$", "", "'=' #8:39,4 numlist"},
    {"model", "HALFMAX$", "", "'=' #6:40,1 #20:0 integer"},
    {"model", "BUILDRULE", "BR$ RULE$",
     "'=' ( ( NONE | N ) #33:47,0 | ( SINGLE | S ) #33:47,1 | ( MULTIPLE | M ) #33:47,2 )"},
    {"model", "CODING", "DVAR$",
     "'=' ( ( EFFECT | FULLRANK | DEVIATION$ | DEV$ ) #33:48,0 | ( GLM | LTFR$ ) #33:48,1 )"},
    {"model", "RIDGEINIT$", "", "'=' #6:50,1 #20:0 number"},
    {"model", "HIERARCHY", "HIER$",
     "'=' ( ALL$ #33:52,0 | CLASS #33:52,1 | NONE #33:52,2 | SINGLE #33:52,3 "
     "| ( SINGLECLASS | SC$ ) #33:52,4 | MULTIPLE #33:52,5 | ( MULTIPLECLASS | MC$ ) #33:52,6 )"},
    {"model", "RIDGING", "",
     "[ '=' ( NONE #33:53,0 | ( RELATIVE | R$ ) #33:53,1 | ( ABSOLUTE | A$ ) #33:53,2 ) ]"},
    {"model", "CHISQCONVERGE$", "", "'=' #6:42,1"},

    // CLASS: options in parentheses after a variable (value slot, then its position).
    {"classvar", "PARAM", "CODING",
     "'=' #8:55,1 ( EFFECT #22:0 | ORTHEFFECT #22:1 | ( REFERENCE | REF ) #22:2 "
     "| ORTHREF #22:3 | ( POLYNOMIAL | POLY ) #22:4 | ORTHPOLY #22:5 ) #31:54,2"},
    {"classvar", "ORDER", "",
     "'=' #8:58,1 ( FORMATTED #22:0 | DATA #22:1 | FREQ #22:2 | INTERNAL #22:3 ) #31:57,2"},
    {"classvar", "REF", "REFERENCE",
     "'=' #8:61,1 ( FIRST #22:1 | LAST #22:2 | #7:62,3,16 <QS> #22:3 ) #31:60,2"},
    {"classvar", "DESCENDING", "DESC", "#8:65,1 #22:1 #31:64,2"},
    {"classvar", "CPREFIX", "", "'=' #7:68,1 #20:1 integer #31:67,2"},
    {"classvar", "LPREFIX", "", "'=' #7:71,1 #20:1 integer #31:70,2"},

    // CLASS / options: defaults for every CLASS variable.
    {"classdefault", "PARAM", "CODING",
     "'=' #8:56,1 ( EFFECT #22:0 | ORTHEFFECT #22:1 | ( REFERENCE | REF ) #22:2 "
     "| ORTHREF #22:3 | ( POLYNOMIAL | POLY ) #22:4 | ORTHPOLY #22:5 | GLM #22:6 )"},
    {"classdefault", "ORDER", "",
     "'=' #8:59,1 ( FORMATTED #22:0 | DATA #22:1 | FREQ #22:2 | INTERNAL #22:3 )"},
    {"classdefault", "REF", "REFERENCE", "'=' #8:63,1 ( FIRST #22:1 | LAST #22:2 )"},
    {"classdefault", "DESCENDING", "DESC", "#8:66,1 #22:1"},
    {"classdefault", "CPREFIX", "", "'=' #7:69,1 #20:1 integer"},
    {"classdefault", "LPREFIX", "", "'=' #7:72,1 #20:1 integer"},

    // WEIGHT / options.
    {"weight", "NORMALIZE", "NORM$", "#5:7"},

    // TEST / options.
    {"test", "PRINT", "", "#5:1"},

    // UNITS / options.
    {"units", "DEFAULT", "DEF$", "'=' #8:4,1 defaultunit { defaultunit }"},

    // OUTPUT: the data set and the statistics, each followed by = and its output name(s).
    {"output", "OUT", "", "'=' dataset #17:1,2"},
    {"output", "PREDICTED", "P PRED PROB CUMPRED", "'=' #26:3,0 outname"},
    {"output", "LOWER", "L", "'=' #26:4,0 outname"},
    {"output", "UPPER", "U", "'=' #26:5,0 outname"},
    {"output", "RESCHI", "", "'=' #26:6,0 outname"},
    {"output", "RESDEV", "", "'=' #26:7,0 outname"},
    {"output", "H", "", "'=' #26:8,0 outname"},
    {"output", "DFBETAS", "DFBETA$", "'=' #26:9,0 namelist"},
    {"output", "C", "", "'=' #26:10,0 outname"},
    {"output", "CBAR", "", "'=' #26:11,0 outname"},
    {"output", "DIFDEV", "", "'=' #26:12,0 outname"},
    {"output", "DIFCHISQ", "", "'=' #26:13,0 outname"},
    {"output", "XBETA", "", "'=' #26:14,0 outname"},
    {"output", "STDXBETA", "", "'=' #26:15,0 outname"},
    {"output", "XVPREDICT", "", "'=' #26:16,0 outname"},
    {"output", "PREDPROBS", "PREDPROB$", "'=' #26:17,0 namelist"},

    // OUTPUT / options.
    {"outputopt", "ALPHA", "", "'=' #6:2,1 #20:0,1 number"},
    {"outputopt", "PROFILE", "", "#5:1"},

    // CONTRAST / options.
    {"contrast", "E", "", "#5:1"},
    {"contrast", "ESTIMATE", "EST$",
     "#5:2 [ '=' ( EXP #33:9,1 | PARM #33:9,2 | BOTH #33:9,3 ) ]"},
    {"contrast", "SINGULAR", "EPSILON$", "'=' #6:6,1 #20:0,1 number"},
    {"contrast", "ALPHA", "", "'=' #6:10,1 #20:0,1 number"},

    // EXACT / options.
    {"exact", "ESTIMATE", "",
     "#5:1 [ '=' ( NONE #33:3,0 | PARM #33:3,1 | ODDS #33:3,2 | BOTH #33:3,3 ) ]"},
    {"exact", "OUTDIST", "", "'=' dataset #17:4,2"},
    {"exact", "ALPHA", "", "'=' #6:5,1 #20:0,1 number"},
    {"exact", "JOINT", "TEST", "#5:2"},
    {"exact", "JOINTONLY", "", "#5:3"},
    {"exact", "ONESIDED", "", "#5:4"},
};

// ---- Value forms --------------------------------------------------------------------------

const GrammarProduction productions[] = {
    // Numbers: INT, NBR, DATE, TIME or DATETIME, with an optional sign.
    {"unsigned", "<INT> | <NBR> | <DATE> | <TIME> | <DATETIME>"},
    {"number", "[ '-' #21 | '+' ] unsigned"},
    {"integer", "[ '-' #21 | '+' ] <INT>"},
    {"plainnumber", "<INT> | <NBR>"},

    // Number lists: a TO b BY c elements, blank- or comma-separated, optionally in parentheses.
    {"numlist", "'(' numitems ')' | numitems"},
    {"numitems", "numitem { [ ',' ] numitem }"},
    {"numitem",
     "number #19:1 [ TO number #19:2 [ BY ( number #19:3 | ALT #19:5,99 | <NAME> #19:5,20 ) ] ] "
     "#19:4"},

    // Variables and variable lists of the input data set.
    {"vname", "<NAME> | <VLITERAL>"},
    {"variable", "vname #10:1"},
    {"varelem",
     "_NUMERIC_ #10:7 | ( _CHARACTER_ | _CHAR_ ) #10:8 | _ALL_ #10:9 "
     "| vname '-' '-' vname #10:3 | vname '-' NUMERIC '-' vname #10:4 "
     "| vname '-' CHARACTER '-' vname #10:5 | vname '-' vname #10:2 | vname ':' #10:6 "
     "| vname #10:1"},

    // Data sets: a name, compound name, name literal or quoted path, with options taken as
    // they stand.
    {"dataset",
     "#15 ( <COMPOUND> | <QS> | <VLITERAL> | <NAME> ) "
     "[ '(' #36:1 #30:1 <RAW> #30:101 #36:2 ')' ]"},

    // Effect lists (MODEL, EXACT): crossing, nesting, bars, ranges, @n, _NUMERIC_/_CHARACTER_.
    {"effect",
     "( _NUMERIC_ #39:10,6 | ( _CHARACTER_ | _CHAR_ ) #39:10,7 "
     "| operand { effectop operand } [ '@' <INT> #39:12 ] ) #39:6"},
    {"operand",
     "#39:0 vname #39:1 { '*' vname #39:1 } "
     "[ '(' vname #39:2 { [ '*' ] vname #39:2 } ')' ] #39:5"},
    {"effectop",
     "'|' #39:10,0 | '-' '-' #39:10,2 | '-' NUMERIC '-' #39:10,3 "
     "| '-' CHARACTER '-' #39:10,4 | '-' #39:10,1"},
    {"exacteffect", "( INTERCEPT | INTERCEPTS | INT$ ) #39:0 #39:4 | effect"},

    // CLASS variables, each optionally followed by its options in parentheses.
    {"classitem", "varelem [ '(' { classvar } ')' #8:2,3 ]"},

    // BY groups.
    {"byitem", "DESCENDING #29:2 | NOTSORTED #29:3 | varelem #29:1"},

    // TEST equations: codes in slot 1, names in slot 2, numbers in slot 3.
    {"equation", "side { '=' #22:4 side }"},
    {"side", "( '+' #22:1 | '-' #22:2 | #22:1 ) term { ( '+' #22:1 | '-' #22:2 ) term }"},
    {"term", "#7:3,1 unsigned '*' testname | testname #24:3,1 | #7:3,1 unsigned #22:3"},
    {"testname",
     "<NAME> #25:1 #22:0 [ '{' { #7:5,1 number [ ',' ] } '}' #22:6 #31:6,5 ]"},

    // UNITS: codes -1 SD, 0 a plain change, -2 the end of a variable's units.
    {"unitvar", "#8:2,3 variable '=' #8:1,1 unit { unit } #22:2"},
    {"unit",
     "'+' SD #22:1 #24:3,1 | '-' SD #22:1 #24:3,-1 | SD #22:1 #24:3,1 "
     "| #7:3,1 number '*' SD #22:1 | #7:3,1 number #22:0"},
    {"defaultunit",
     "'+' SD #22:1 #24:5,1 | '-' SD #22:1 #24:5,-1 | SD #22:1 #24:5,1 "
     "| #7:5,1 number '*' SD #22:1 | #7:5,1 number #22:0"},

    // OUTPUT names.
    {"outname", "<NAME> #25:1"},
    {"namelist", "'(' nameitem { nameitem } ')' | nameitem { nameitem }"},
    {"nameitem", "<NAME> ! '=' #25:1 [ '-' <NAME> #25:2 ]"},

    // CONTRAST rows: entries of an effect (or INTERCEPT) and its numbers.
    {"crow", "centry { centry } #31:4,3"},
    {"centry",
     "( INTERCEPT | INTERCEPTS ) #39:0 #39:4 [ '(' #7:7,1 #20:0 integer ')' ] #31:8,7 cvalues "
     "| ceffect cvalues"},
    {"ceffect",
     "#39:0 vname #39:1 { '*' vname #39:1 } "
     "[ '(' vname #39:2 { [ '*' ] vname #39:2 } ')' ] #39:4"},
    {"cvalues", "#7:2,1 number { #7:2,1 number } #31:3,2"},
};

// The number of entries of a fixed table.
constexpr int32_t countOf(const auto& table) {
    return static_cast<int32_t>(sizeof table / sizeof table[0]);
}

}  // namespace

const GrammarStatement* grammarStatements(int32_t* count) {
    *count = countOf(statements);
    return statements;
}

const GrammarOption* grammarOptions(int32_t* count) {
    *count = countOf(options);
    return options;
}

const GrammarProduction* grammarProductions(int32_t* count) {
    *count = countOf(productions);
    return productions;
}

// Builds the run's grammar control block from the tables above; the run ends with exit code
// 1016 when the host cannot allocate it.
GrammarControl* tlogisg() {
    AllocatorObject* allocator = v_global_gcb_anchor->allocator;
    auto* grammar = static_cast<GrammarControl*>(
        allocator->allocate(allocator, sizeof(GrammarControl), 4));
    if (!grammar) xexit(EXIT_MEMORY);
    *grammar = GrammarControl{};
    grammar->version = 1;
    grammar->procedureName = statements[0].name;
    grammar->statements = statements;
    grammar->statementCount = countOf(statements);
    grammar->options = options;
    grammar->optionCount = countOf(options);
    grammar->productions = productions;
    grammar->productionCount = countOf(productions);
    return grammar;
}
