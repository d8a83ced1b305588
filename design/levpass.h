// One levelization pass: reads the observations that a design request's readers deliver and
// collects, per CLASS variable of a model, its distinct formatted values (levels) with their
// frequencies, first appearances and smallest internal values, and per continuous variable its
// minimum and maximum.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "design/levmodel.h"
#include "design/levreg.h"
#include "design/levtree.h"

struct LevPass;

typedef int32_t (*LevPassInit)(LevPass* pass, LevModel* model);
typedef int32_t (*LevPassNext)(LevPass* pass, LevModel* model);
typedef int32_t (*LevPassVals)(LevPass* pass, LevModel* model);

// One level while the pass runs.
struct LevelNode {
    TreeNode link;
    LevInternalValue internal;   // smallest internal value among the level's observations
    int64_t frequency;           // sum of the truncated frequencies
    int32_t firstSeen;           // first-appearance number (0 for the first level met)
    char key[LEV_TEXT];          // the formatted value as the host delivered it
};

struct LevPass {
    AllocatorObject* pool;       // the pass's own pool
    int32_t keyOffset;           // where the key lies in a LevelNode
    int32_t nodeSize;
    int32_t* levelCounts;        // per CLASS variable: levels found so far
    TreeNode** roots;            // per CLASS variable: its level tree
    double* minima;              // per continuous variable
    double* maxima;
    int32_t nNumeric;            // numeric CLASS variables
    int32_t nCharacter;          // character CLASS variables
    double* contValues;          // the current observation's values
    char* formattedValues;       // LEV_TEXT per CLASS variable
    double* numericValues;       // per numeric CLASS variable
    char** characterValues;      // per character CLASS variable, a buffer of its length
    int32_t* characterLengths;
    LevDataAccess* data;
    LevRegRequest* request;      // the request on whose behalf the pass reads
    LevPassInit GetInit;
    LevPassNext GetNext;
    LevPassVals GetVals;
    LevelNode* spare;            // the node left over from the previous observation
};

// Creates the pass for a model (its own pool and arrays, the default readers installed);
// null when memory runs out.
LevPass* zlevini(LevDataAccess* data, LevModel* model);
// Reads every observation of the pass into the level trees and ranges.
void zlevadd(AllocatorObject* pool, LevPass* pass, LevModel* model);
// Adds the current observation; 1 when it was used, 0 when it was skipped.
int32_t zlevad1(AllocatorObject* pool, LevPass* pass, LevModel* model);
// A block of observations summarised for the pass, so that blocks can be read on several
// threads: per CLASS variable its distinct formatted values in order of first appearance, each
// with its summed frequency and smallest internal value, and per continuous variable its
// minimum and maximum. Merged into the pass block after block in reading order, the blocks
// leave the trees and ranges exactly as zlevad1 leaves them observation by observation.
struct LevBlockLevels {
    // A formatted value as a key of the block's index: its LEV_TEXT bytes.
    struct Text {
        uint64_t half[2];
        bool operator==(const Text& other) const { return half[0] == other.half[0] && half[1] == other.half[1]; }
    };
    struct TextHash {
        size_t operator()(const Text& t) const { return (t.half[0] * 0x9E3779B97F4A7C15ull) ^ (t.half[1] + (t.half[0] >> 29)); }
    };
    static_assert(sizeof(Text) == LEV_TEXT, "a key holds one formatted value");
    struct Level {
        char text[LEV_TEXT];
        double number;           // numeric variable: the smallest internal value
        std::string chars;       // character variable: the smallest internal value
        int64_t frequency;
    };
    std::vector<std::vector<Level>> levels;
    std::vector<std::unordered_map<Text, size_t, TextHash>> index;   // text -> place in levels
    std::vector<double> minima, maxima;
};
// Empties a block for the model.
void LevBlockClear(LevBlockLevels& block, const LevModel* model);
// Reads the pass's current observation into the block; 1 when it was used, 0 when skipped.
int32_t LevBlockAdd(LevPass* pass, LevModel* model, LevBlockLevels& block);
// Adds the block's levels and ranges to the pass.
void LevBlockMerge(LevPass* pass, LevModel* model, const LevBlockLevels& block);

// Range of continuous variable v: 0 no value seen, 1 constant, 2 varying (centre and
// half-range stored for 1 and 2).
int32_t zlevllm(AllocatorObject* pool, LevPass* pass, LevModel* model, int32_t v, double* centre,
                double* halfRange);
// Index of the level whose text equals the left-justified text (justified in place), -1 when
// none does.
int32_t zlevlwh(const void* unused, const LevVar* variable, char* text);

// Order and coding of CLASS variable v after the pass: its level list, order, reference level
// and, when an effect uses it, its coding matrix. Level arrays come from pool. Returns the
// number of levels.
int32_t zlevlls(AllocatorObject* pool, LevPass* pass, LevModel* model, int32_t v);
// Orders the levels of CLASS variable v, resolves its reference level and builds its coding
// when some effect of the model uses it (else LevVar.coding is null).
// nodes: the variable's level nodes in ascending key order, whose texts and internal values
// zlevlls has already copied into the variable.
void zlevror(AllocatorObject* pool, LevPass* pass, LevModel* model, int32_t v,
             const LevelNode* const* nodes);
// Builds the coding matrix of a CLASS variable whose levels and reference are set.
int32_t LevBuildCoding(AllocatorObject* pool, LevVar* variable);
void LevBuildSearch(AllocatorObject* pool, LevVar* variable);

// Sorts n keys of the kind ("L" int64, "D" double, "S" bytes; a leading '-' descending) in
// place together with a permutation, by a gap-halving shell sort.
void ShellSort(void* keys, int32_t n, int32_t* permutation, const char* kind, int32_t width);
int32_t Compare(const void* a, const void* b, char kind, int32_t width);
void Swap(void* a, void* b, char kind, int32_t width);
