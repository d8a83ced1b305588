// The design request: ties a levelized model to the data it is levelized and coded from.
#pragma once

#include <cstdint>

#include "host/qevhost.h"

struct LevVar;
struct LevModel;
struct LevRegRequest;

// The data-access block of a design request.
struct LevDataAccess {
    DataSet* dataSet;          // the input data set
    VectorGet* getter;         // vector-get list of the value reader
    void* buffer;              // its buffer
    AllocatorObject* pool;     // the pool of the request's arrays
};

typedef int32_t (*LevReaderInit)(LevRegRequest* request);
typedef int32_t (*LevReaderNext)(LevRegRequest* request);
typedef int32_t (*LevReaderVals)(LevRegRequest* request, const char* kinds, void** destinations);

struct LevRegRequest {
    LevDataAccess* data;
    uint32_t nResponse;        // response-side variables: OFFSET first when present, then events and trials
    LevVar** responseVars;
    LevVar* weightVar;         // null without WEIGHT
    LevVar* freqVar;           // null without FREQ
    LevModel* model;           // the model being set up or coded
    uint32_t maxLevels;        // largest number of levels over the CLASS variables
    int32_t* levelIndex;       // per CLASS variable: the current observation's level (-1 none)
    double* contValues;        // per continuous variable: the current observation's value
    double* codingRow;         // maxLevels doubles of work for the design rows
    // Least-squares service block.
    double* lsResponse;
    uint32_t lsResponseCount;
    void* fitGetY;
    void* fitGetW;
    void* lsSlots[4];
    char* formattedValues;     // 16 characters per CLASS variable
    LevReaderInit GetInit;
    LevReaderNext GetNext;
    LevReaderVals GetVals;
    // Buffers of the cell pass for the WEIGHT and FREQ values (the responses go to lsResponse).
    double weightValue;
    double freqValue;
    int32_t cellPass;          // 1 while the GLM cell pass runs: effects have no cell table yet
};

// What the reader callbacks deliver for each letter of a kinds string; destinations[i]
// receives the values of kinds[i].
//   'z' the continuous variables' values, one double each
//   'c' the CLASS variables' formatted values, LEV_TEXT characters each (longer formats cut)
//   'u' the numeric CLASS variables' internal values, one double each
//   'b' the character CLASS variables' internal values: the destination is an array of one
//       buffer per character CLASS variable, each of the variable's length
//   'y' the response-side variables' values, one double each
//   'w' the WEIGHT value, 'f' the FREQ value

// Runs the design set-up of the request's model: levelization, level order and coding,
// centres and half-ranges, GLM cells, column ranges and column names. 0 on success, 1 when
// the model cannot be coded (a CLASS variable without levels, a continuous variable without
// values, or more design columns than a row can hold).
int32_t zlevrgi(LevRegRequest* request);

// The default readers of a design request: within the current BY group, across BY groups,
// and the value reader built on one host vector-get list.
int32_t GetInit(LevRegRequest* request);
int32_t GetNext(LevRegRequest* request);
int32_t GetInitAcrossBy(LevRegRequest* request);
int32_t GetNextAcrossBy(LevRegRequest* request);
int32_t GetVals(LevRegRequest* request, const char* kinds, void** destinations);

// Workers, for reading one request's observations on several threads. LevRequestPositions
// gives the data-set positions of the observations the request reads (the current BY group,
// or the data set across BY groups); 1 when it reads through readers of its own, which no
// worker can stand in for. LevWorkerRequest makes, on the thread that owns the request, a copy
// that reads the same variables by position: its value areas, effect values and host list are
// its own (one reader per worker number, kept with the request's reader), and the model it
// points to is a copy of the request's model as it is now, sharing everything but the effect
// values; null when no worker can stand in. LevWorkerRange sets the positions [from, to) the
// worker's GetNext steps through.
int32_t LevRequestPositions(LevRegRequest* request, int64_t* first, int64_t* count);
LevRegRequest* LevWorkerRequest(LevRegRequest* request, int32_t worker, AllocatorObject* pool);
void LevWorkerRange(LevRegRequest* worker, int64_t from, int64_t to);

// Design rows: reads the observation's values and codes them; result bits LEV_BAD_* (0: the
// observation is usable). Each destination may be null (then neither fetched nor tested).
enum LevRowBits : int32_t {
    LEV_BAD_WEIGHT = 1,        // a WEIGHT or FREQ value is missing or <= 0
    LEV_BAD_DESIGN = 2,        // an unknown CLASS level, a missing continuous value, no GLM cell
    LEV_BAD_RESPONSE = 4,      // a response-side value is missing
};
int32_t zlevrgd(LevRegRequest* request, double* responses, double* weight, double* frequency);
// Writes the observation's design row (LevModel::nColumns doubles) from the values the last
// zlevrgd left; continuous values and level indices are taken from the arguments when given.
void zlevrgx(LevRegRequest* request, const double* contValues, const int32_t* levelIndex,
             double* row);
// Writes one effect's columns at destination; returns the number of values written.
int32_t zlevpar(LevRegRequest* request, int32_t effectIndex, double* destination);
// Adds weight * x x' of the current design row x, extended by the extra values, to a packed
// lower triangle of order LevModel::nColumns + extraCount.
void zlevscp(LevRegRequest* request, double* matrix, double weight, int32_t extraCount,
             const double* extraValues);
// Least-squares service callbacks: 1 when the observation's responses (weight) are usable.
int32_t FitGetY(LevRegRequest* request, double* responses);
int32_t FitGetW(LevRegRequest* request, double* weight);

// Small helpers of the design rows.
void FillRow(const LevVar* variable, double* destination, int32_t level, int32_t columns,
             double scale);
int32_t CrossMultiply(double* values, int32_t count, const double* row, int32_t rowLength);
struct LevEffect;
int32_t zlevwel(const LevEffect* effect, const int32_t* levelIndex);
int32_t EqIntList(const int32_t* list, const int32_t* values, int32_t n, const int32_t* index);
