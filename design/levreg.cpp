// The design set-up of a levelized model on a design request, and the request's default
// readers.
#include "design/levreg.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "design/levalloc.h"
#include "design/levmodel.h"
#include "design/levnames.h"
#include "design/levpass.h"
#include "design/levtree.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "host/threads.h"

namespace {

constexpr int32_t WIDE_FORMAT_SET = 172;
constexpr int32_t WIDE_FORMAT_NUMBER = 14;

// The value reader's state: one host vector-get list that delivers every value a request can
// ask for into buffers of its own. It lives in the run-long pool, so it stays valid while
// the data-access block does, and is rebuilt only when the request's variables change.
struct LevReaderState {
    const LevModel* model;       // the model last checked against the variable numbers
    int32_t nCont, nClass, nNumeric, nCharacter, nResponse;
    int32_t weightNumber, freqNumber;   // 0: none
    int32_t* numbers;            // continuous, CLASS, response-side variable numbers
    double* cont;
    char* formatted;
    double* numeric;
    char** character;            // per character CLASS variable
    int32_t* characterLength;
    double* response;
    double weight;
    double freq;
    VectorGet* getter;
    // A worker's reader reads the observation at `position` of the data set, and its readers
    // step through [next, end); the request's own reader has position -1 and reads the data
    // set's current observation.
    int64_t position, next, end;
    LevReaderState** workers;    // the worker readers of the same variables, built as needed
    int32_t nWorkers;
};

// The FREQ variable of the request, else of the model.
const LevVar* freqOf(const LevRegRequest* request) {
    return request->freqVar ? request->freqVar : request->model->freqVar;
}

// The data-set number of a variable, or 0 for none.
int32_t numberOf(const LevVar* v) { return v && v->var ? v->var->number : 0; }

// True when a cached reader reads the same variables (continuous, CLASS, response, weight,
// frequency) as the request needs.
bool stateMatches(const LevReaderState* s, const LevRegRequest* r) {
    const LevModel* m = r->model;
    if (s->model == m) return true;
    if (s->nCont != m->nCont || s->nClass != m->nClass || s->nResponse != static_cast<int32_t>(r->nResponse) ||
        s->weightNumber != numberOf(r->weightVar) || s->freqNumber != numberOf(freqOf(r)))
        return false;
    int32_t k = 0;
    for (int32_t i = 0; i < m->nCont; i++) if (s->numbers[k++] != numberOf(&m->contVars[i])) return false;
    for (int32_t i = 0; i < m->nClass; i++) if (s->numbers[k++] != numberOf(&m->classVars[i])) return false;
    for (uint32_t i = 0; i < r->nResponse; i++) if (s->numbers[k++] != numberOf(r->responseVars[i])) return false;
    return true;
}

// Warns once per CLASS variable whose formatted values are wider than 16 characters.
void warnWideFormats(LevModel* m) {
    for (int32_t i = 0; i < m->nClass; i++) {
        LevVar& v = m->classVars[i];
        int32_t width = v.var->formatWidth > 0 ? v.var->formatWidth : v.var->formattedWidth;
        if (width <= LEV_TEXT || v.wideNoted) continue;
        HostArg name = hostText(v.var->name, v.var->nameLength);
        if (v.wideMessageSet != 0 && v.wideMessageNumber != 0) xpmlog(v.wideMessageSet, v.wideMessageNumber, {name});
        else xpmlog(WIDE_FORMAT_SET, WIDE_FORMAT_NUMBER, {name});
        v.wideNoted = 1;
    }
}

// A reader of the request's variables, with its value areas and the host's vector-get list, in
// the parse pool.
LevReaderState* buildReader(LevRegRequest* r) {
    AllocatorObject* pool = v_global_gcb_anchor->parsePool;
    LevModel* m = r->model;
    LevReaderState* s = levNew<LevReaderState>(pool, 1);
    s->model = m;
    s->nCont = m->nCont;
    s->nClass = m->nClass;
    s->nResponse = static_cast<int32_t>(r->nResponse);
    s->weightNumber = numberOf(r->weightVar);
    s->freqNumber = numberOf(freqOf(r));
    s->numbers = levNew<int32_t>(pool, static_cast<size_t>(s->nCont + s->nClass + s->nResponse));
    int32_t k = 0;
    for (int32_t i = 0; i < m->nCont; i++) s->numbers[k++] = numberOf(&m->contVars[i]);
    for (int32_t i = 0; i < m->nClass; i++) {
        s->numbers[k++] = numberOf(&m->classVars[i]);
        if (m->classVars[i].var->type == 1) s->nNumeric++;
        else s->nCharacter++;
    }
    for (uint32_t i = 0; i < r->nResponse; i++) s->numbers[k++] = numberOf(r->responseVars[i]);
    s->cont = levNew<double>(pool, static_cast<size_t>(s->nCont));
    s->formatted = levNew<char>(pool, static_cast<size_t>(s->nClass) * LEV_TEXT);
    s->numeric = levNew<double>(pool, static_cast<size_t>(s->nNumeric));
    s->character = levNew<char*>(pool, static_cast<size_t>(s->nCharacter));
    s->characterLength = levNew<int32_t>(pool, static_cast<size_t>(s->nCharacter));
    s->response = levNew<double>(pool, static_cast<size_t>(s->nResponse));
    int32_t entries = s->nCont + 2 * s->nClass + s->nResponse + (s->weightNumber ? 1 : 0) + (s->freqNumber ? 1 : 0);
    DataSet* ds = r->data->dataSet;
    if (m->nClass > 0) {
        int16_t* classNumbers = levNew<int16_t>(pool, static_cast<size_t>(m->nClass));
        for (int32_t i = 0; i < m->nClass; i++) classNumbers[i] = static_cast<int16_t>(numberOf(&m->classVars[i]));
        xffile(ds, 'F', classNumbers, m->nClass);
    }
    if (xvgeti(ds, entries, &s->getter) != 0) {
        if (xmemdef() > 0) xmemmsg();
        xexit(1016);
    }
    for (int32_t i = 0; i < m->nCont; i++) xvgetd(s->getter, numberOf(&m->contVars[i]), &s->cont[i], 8, VGET_RAW);
    int32_t num = 0, chr = 0;
    for (int32_t i = 0; i < m->nClass; i++) {
        const LevVar& v = m->classVars[i];
        xvgetd(s->getter, v.var->number, s->formatted + static_cast<size_t>(i) * LEV_TEXT, LEV_TEXT, VGET_FORMATTED);
        if (v.var->type == 1) {
            xvgetd(s->getter, v.var->number, &s->numeric[num++], 8, VGET_RAW);
        } else {
            int32_t length = v.var->length > 0 ? v.var->length : 1;
            s->characterLength[chr] = length;
            s->character[chr] = levNew<char>(pool, static_cast<size_t>(length));
            xvgetd(s->getter, v.var->number, s->character[chr], length, VGET_RAW);
            chr++;
        }
    }
    for (uint32_t i = 0; i < r->nResponse; i++) xvgetd(s->getter, numberOf(r->responseVars[i]), &s->response[i], 8, VGET_RAW);
    if (s->weightNumber) xvgetd(s->getter, s->weightNumber, &s->weight, 8, VGET_RAW);
    if (s->freqNumber) xvgetd(s->getter, s->freqNumber, &s->freq, 8, VGET_RAW);
    xvgete(s->getter);
    warnWideFormats(m);
    s->position = -1;
    return s;
}

// The request's reader, built anew when the request reads other variables than the last one.
LevReaderState* readerOf(LevRegRequest* r) {
    LevDataAccess* data = r->data;
    LevReaderState* s = static_cast<LevReaderState*>(data->buffer);
    if (s == nullptr || !stateMatches(s, r)) {
        s = buildReader(r);
        data->buffer = s;
        data->getter = s->getter;
    }
    return s;
}

// Readers of the levelization pass, forwarding to the request's own readers.
int32_t LevGetInit(LevPass* pass, LevModel*) { return pass->request->GetInit(pass->request); }
int32_t LevGetNext(LevPass* pass, LevModel*) { return pass->request->GetNext(pass->request); }
int32_t LevGetVals(LevPass* pass, LevModel* model) {
    LevRegRequest* r = pass->request;
    void* d[4] = {pass->contValues, pass->formattedValues, pass->numericValues, pass->characterValues};
    if (r->GetVals(r, "zcub", d) == 0) return 0;
    if (model->freqVar != nullptr) {
        void* f[1] = {&model->freqValue};
        if (r->GetVals(r, "f", f) == 0) return 0;
    }
    return 1;
}

struct LevCell {
    TreeNode link;
    int32_t key[1];              // nested levels, then crossed levels (nClass words)
};

constexpr int32_t CELL_KEY_OFFSET = static_cast<int32_t>(offsetof(LevCell, key));

// Compares two cells by their keys of 32-bit level indices.
int32_t compareCells(const void* a, const void* b, int32_t keyLength, int32_t keyOffset) {
    const int32_t* ka = reinterpret_cast<const int32_t*>(static_cast<const char*>(a) + keyOffset);
    const int32_t* kb = reinterpret_cast<const int32_t*>(static_cast<const char*>(b) + keyOffset);
    for (int32_t i = 0; i < keyLength / 4; i++) {
        if (ka[i] != kb[i]) return ka[i] < kb[i] ? -1 : 1;
    }
    return 0;
}

// The GLM cell pass: the level combinations that occur, per effect with CLASS variables.
void cellPass(LevRegRequest* r, AllocatorObject* pool) {
    LevModel* m = r->model;
    AllocatorObject* work = levPool();
    TreeNode** roots = levNew<TreeNode*>(work, static_cast<size_t>(m->nEffects));
    LevCell** spare = levNew<LevCell*>(work, static_cast<size_t>(m->nEffects));
    for (int32_t e = 0; e < m->nEffects; e++) {
        LevEffect& eff = m->effects[e];
        eff.cells = nullptr;
        eff.nCells = eff.nClass == 0 ? 1 : 0;
    }
    bool plain = (m->flags & LEV_CELLS_NO_RESP) != 0;
    r->cellPass = 1;
    if (r->GetInit(r) == 0) {
        while (r->GetNext(r) != 0) {
            int32_t bits = plain ? zlevrgd(r, nullptr, nullptr, nullptr)
                                 : zlevrgd(r, r->lsResponse, &r->weightValue, &r->freqValue);
            if (bits != 0) continue;
            for (int32_t e = 0; e < m->nEffects; e++) {
                LevEffect& eff = m->effects[e];
                if (eff.nClass == 0) continue;
                LevCell* c = spare[e];
                if (c == nullptr) {
                    c = static_cast<LevCell*>(levAlloc(work, 1, sizeof(LevCell) + 4 * static_cast<size_t>(eff.nClass)));
                }
                int32_t k = 0;
                for (int32_t p = eff.nCrossed; p < eff.nClass; p++) c->key[k++] = r->levelIndex[eff.classVars[p]];
                for (int32_t p = 0; p < eff.nCrossed; p++) c->key[k++] = r->levelIndex[eff.classVars[p]];
                TreeNode* found = ztrebdf(&roots[e], &c->link, 4 * eff.nClass, CELL_KEY_OFFSET, compareCells);
                if (found == &c->link) {
                    eff.nCells++;
                    spare[e] = nullptr;
                } else {
                    spare[e] = c;
                }
            }
        }
    }
    r->cellPass = 0;
    for (int32_t e = 0; e < m->nEffects; e++) {
        LevEffect& eff = m->effects[e];
        if (eff.nClass == 0 || eff.nCells == 0) continue;
        eff.cells = levNew<int32_t>(pool, static_cast<size_t>(eff.nCells) * static_cast<size_t>(eff.nClass));
        TreeWalk walk;
        ztreoin(&walk, roots[e]);
        size_t row = 0;
        for (TreeNode* t = ztreord(&walk); t != nullptr; t = ztreord(&walk), row++) {
            const LevCell* c = reinterpret_cast<const LevCell*>(t);
            int32_t* out = eff.cells + row * static_cast<size_t>(eff.nClass);
            for (int32_t p = 0; p < eff.nCrossed; p++) out[p] = c->key[eff.nNested + p];
            for (int32_t p = 0; p < eff.nNested; p++) out[eff.nCrossed + p] = c->key[p];
        }
    }
    xmpoold(work);
}

// Levelizes the model over the request's data: the levels of each CLASS variable, and the count,
// centre and half range of each continuous variable.
constexpr int64_t LEVEL_BLOCK_OBSERVATIONS = 4096;

// Levelizes on the procedure's threads: each worker summarises whole blocks of observations
// read by position, a round of blocks at a time, and the blocks are merged into the pass in
// reading order, which leaves it as reading the observations one by one would. False when the
// request reads through readers no worker can stand in for (or there is one thread).
bool levelizeInParallel(LevRegRequest* r, LevPass* pass) {
    int32_t threads = moduleThreads();
    int64_t first = 0, count = 0;
    if (threads <= 1 || LevRequestPositions(r, &first, &count) != 0) return false;
    int64_t blocks = (count + LEVEL_BLOCK_OBSERVATIONS - 1) / LEVEL_BLOCK_OBSERVATIONS;
    if (blocks < 2) return false;
    threads = static_cast<int32_t>(std::min<int64_t>(threads, blocks));
    AllocatorObject* work = levPool();
    std::vector<LevPass*> passes(static_cast<size_t>(threads));
    for (int32_t t = 0; t < threads; t++) {
        LevRegRequest* w = LevWorkerRequest(r, t, work);
        if (w == nullptr) {
            xmpoold(work);
            return false;
        }
        LevPass* p = zlevini(w->data, w->model);
        p->GetVals = LevGetVals;
        p->request = w;
        passes[static_cast<size_t>(t)] = p;
    }
    const int64_t roundBlocks = std::min<int64_t>(blocks, 2 * static_cast<int64_t>(threads));
    std::vector<LevBlockLevels> round(static_cast<size_t>(roundBlocks));
    for (int64_t done = 0; done < blocks; done += roundBlocks) {
        int64_t n = std::min(roundBlocks, blocks - done);
        runTasks(threads, n, [&](int64_t task, int32_t worker) {
            LevPass* p = passes[static_cast<size_t>(worker)];
            LevRegRequest* w = p->request;
            LevBlockLevels& block = round[static_cast<size_t>(task)];
            LevBlockClear(block, w->model);
            int64_t from = first + (done + task) * LEVEL_BLOCK_OBSERVATIONS;
            LevWorkerRange(w, from, std::min(from + LEVEL_BLOCK_OBSERVATIONS, first + count));
            while (w->GetNext(w) != 0) LevBlockAdd(p, w->model, block);
        });
        for (int64_t b = 0; b < n; b++) LevBlockMerge(pass, r->model, round[static_cast<size_t>(b)]);
    }
    for (LevPass* p : passes) xmpoold(p->pool);
    xmpoold(work);
    return true;
}

void levelize(LevRegRequest* r, AllocatorObject* pool) {
    LevModel* m = r->model;
    LevPass* pass = zlevini(r->data, m);
    pass->GetInit = LevGetInit;
    pass->GetNext = LevGetNext;
    pass->GetVals = LevGetVals;
    pass->request = r;
    if (!levelizeInParallel(r, pass)) zlevadd(pass->pool, pass, m);
    for (int32_t i = 0; i < m->nClass; i++) m->classVars[i].nLevels = zlevlls(pool, pass, m, i);
    for (int32_t i = 0; i < m->nCont; i++) {
        LevVar& v = m->contVars[i];
        v.centre = hostMissing();
        v.halfRange = hostMissing();
        v.nLevels = zlevllm(pass->pool, pass, m, i, &v.centre, &v.halfRange);
    }
    xmpoold(pass->pool);
}

// The stride of each CLASS variable in each effect's cell numbering: crossed variables vary
// faster than nesting ones, and within each, the CLASS variable listed last varies fastest.
void computeStrides(LevModel* m) {
    for (int32_t e = 0; e < m->nEffects; e++) {
        LevEffect& eff = m->effects[e];
        if (eff.nClass == 0) continue;
        int64_t mult = 1;
        for (int pass = 0; pass < 2; pass++) {
            int32_t from = pass == 0 ? 0 : eff.nCrossed;
            int32_t to = pass == 0 ? eff.nCrossed : eff.nClass;
            for (int32_t c = m->nClass - 1; c >= 0; c--) {
                for (int32_t p = from; p < to; p++) {
                    if (eff.classVars[p] != c) continue;
                    eff.strides[p] = static_cast<int32_t>(mult);
                    mult *= m->classVars[c].nLevels;
                    if (mult > std::numeric_limits<int32_t>::max()) mult = std::numeric_limits<int32_t>::max();
                }
            }
        }
    }
}

}  // namespace

// Rewinds the current BY group; 1 when the host reports a failure.
int32_t GetInit(LevRegRequest* request) {
    return xbyrwnd(request->data->dataSet, 'B') != 0 ? 1 : 0;
}

// Reads the next observation of the current BY group: 1 when one was read, 0 at the end.
int32_t GetNext(LevRegRequest* request) {
    int32_t status = xybyget(request->data->dataSet);
    if (status == 1) return 1;
    if (status < 0) xofprc(request->data->dataSet, status);
    return 0;
}

// Positions the data set before its first observation, ignoring BY groups.
int32_t GetInitAcrossBy(LevRegRequest* request) {
    xopnt(request->data->dataSet);
    return 0;
}

// Reads the next observation of the whole data set: 1 when one was read.
int32_t GetNextAcrossBy(LevRegRequest* request) {
    int32_t status = xoget(request->data->dataSet);
    if (status == 1) return 1;
    if (status < 0) xofprc(request->data->dataSet, status);
    return 0;
}

namespace {

// Readers of a worker request: the positions [next, end) one after another.
int32_t GetInitAtPositions(LevRegRequest*) { return 0; }
int32_t GetNextAtPositions(LevRegRequest* request) {
    LevReaderState* s = static_cast<LevReaderState*>(request->data->buffer);
    if (s->next >= s->end) return 0;
    s->position = s->next++;
    return 1;
}

// True when the request reads through the default readers, which a worker can stand in for.
bool defaultReaders(const LevRegRequest* r) {
    return r->GetVals == GetVals && ((r->GetInit == GetInit && r->GetNext == GetNext) ||
                                     (r->GetInit == GetInitAcrossBy && r->GetNext == GetNextAcrossBy));
}

}  // namespace

int32_t LevRequestPositions(LevRegRequest* request, int64_t* first, int64_t* count) {
    if (!defaultReaders(request) || request->data == nullptr || request->data->dataSet == nullptr) return 1;
    char where = request->GetNext == GetNextAcrossBy ? 'A' : 'B';
    return xbyobs(request->data->dataSet, where, first, count) != 0 ? 1 : 0;
}

LevRegRequest* LevWorkerRequest(LevRegRequest* request, int32_t worker, AllocatorObject* pool) {
    LevRegRequest* r = request;
    if (!defaultReaders(r) || worker < 0) return nullptr;
    LevDataAccess* data = r->data;
    LevReaderState* main = readerOf(r);
    if (worker >= main->nWorkers) {
        // The worker readers live as long as the request's own, in the parse pool.
        int32_t n = worker + 1;
        LevReaderState** grown = levNew<LevReaderState*>(v_global_gcb_anchor->parsePool, static_cast<size_t>(n));
        for (int32_t i = 0; i < main->nWorkers; i++) grown[i] = main->workers[i];
        main->workers = grown;
        main->nWorkers = n;
    }
    LevReaderState*& reader = main->workers[worker];
    if (reader == nullptr) reader = buildReader(r);
    reader->next = reader->end = 0;

    const LevModel* m = r->model;
    LevModel* model = levNew<LevModel>(pool, 1);
    *model = *m;
    model->effectValues = levNew<LevEffectValue>(pool, static_cast<size_t>(m->nEffects));
    LevDataAccess* access = levNew<LevDataAccess>(pool, 1);
    *access = *data;
    access->buffer = reader;
    access->getter = reader->getter;
    LevRegRequest* w = levNew<LevRegRequest>(pool, 1);
    *w = *r;
    w->data = access;
    w->model = model;
    w->levelIndex = levNew<int32_t>(pool, static_cast<size_t>(m->nClass));
    w->contValues = levNew<double>(pool, static_cast<size_t>(m->nCont));
    w->formattedValues = levNew<char>(pool, static_cast<size_t>(m->nClass) * LEV_TEXT);
    w->codingRow = levNew<double>(pool, r->maxLevels);
    w->lsResponse = levNew<double>(pool, r->nResponse);
    w->GetInit = GetInitAtPositions;
    w->GetNext = GetNextAtPositions;
    return w;
}

void LevWorkerRange(LevRegRequest* worker, int64_t from, int64_t to) {
    LevReaderState* s = static_cast<LevReaderState*>(worker->data->buffer);
    s->next = from;
    s->end = to;
    s->position = -1;
}

void LevelTexts(const LevModel* model, char* texts) {
    for (int32_t i = 0; i < model->nClass; i++) {
        char* t = texts + static_cast<size_t>(i) * LEV_TEXT;
        for (int32_t k = 0; k < LEV_TEXT; k++)
            if (t[k] == '\n' || t[k] == '\r' || t[k] == '\t') t[k] = ' ';
        if (model->classVars[i].var->type != 1) wzstjls(t, LEV_TEXT, 'L', nullptr, nullptr);
        // The last character: its lead byte, and whether its continuation bytes all fit.
        int32_t end = LEV_TEXT;
        while (end > 0 && t[end - 1] == ' ') end--;
        int32_t lead = end;
        while (lead > 0 && lead > end - 4 && (static_cast<unsigned char>(t[lead - 1]) & 0xC0) == 0x80) lead--;
        if (lead == 0) continue;
        unsigned char b = static_cast<unsigned char>(t[lead - 1]);
        int32_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (end - (lead - 1) < need) std::memset(t + lead - 1, ' ', static_cast<size_t>(end - lead + 1));
    }
}

// Fetches the current observation's values with one vector get and copies the parts the
// kinds ask for to their destinations; 1 on success.
int32_t GetVals(LevRegRequest* request, const char* kinds, void** destinations) {
    LevReaderState* s = readerOf(request);
    s->model = request->model;
    if ((s->position >= 0 ? xyvgetn(s->getter, s->position) : xyvget(s->getter)) != 0) return 0;
    LevelTexts(s->model, s->formatted);
    for (int32_t i = 0; kinds[i] != '\0'; i++) {
        void* d = destinations[i];
        if (d == nullptr) continue;
        switch (kinds[i]) {
        case 'z': std::memcpy(d, s->cont, sizeof(double) * static_cast<size_t>(s->nCont)); break;
        case 'c': std::memcpy(d, s->formatted, static_cast<size_t>(s->nClass) * LEV_TEXT); break;
        case 'u': std::memcpy(d, s->numeric, sizeof(double) * static_cast<size_t>(s->nNumeric)); break;
        case 'b':
            for (int32_t c = 0; c < s->nCharacter; c++) {
                std::memcpy(static_cast<char**>(d)[c], s->character[c], static_cast<size_t>(s->characterLength[c]));
            }
            break;
        case 'y': std::memcpy(d, s->response, sizeof(double) * static_cast<size_t>(s->nResponse)); break;
        case 'w': *static_cast<double*>(d) = s->weightNumber ? s->weight : hostMissing(); break;
        case 'f': *static_cast<double*>(d) = s->freqNumber ? s->freq : hostMissing(); break;
        default: break;
        }
    }
    return 1;
}

// The design set-up of the request's model; 0 when it can be coded.
int32_t zlevrgi(LevRegRequest* request) {
    LevRegRequest* r = request;
    LevModel* m = r->model;
    AllocatorObject* pool = r->data->pool;
    if (r->freqVar != nullptr && m->freqVar == nullptr) m->freqVar = r->freqVar;
    if (r->GetInit == nullptr) r->GetInit = (m->flags & LEV_ACROSS_BY) ? GetInitAcrossBy : GetInit;
    if (r->GetNext == nullptr) r->GetNext = (m->flags & LEV_ACROSS_BY) ? GetNextAcrossBy : GetNext;
    if (r->GetVals == nullptr) r->GetVals = GetVals;
    DataSet* ds = r->data->dataSet;
    if (ds != nullptr) {
        auto find = [ds](LevVar* v) {
            if (v == nullptr || v->var == nullptr) return;
            int32_t number = 0;
            if (xvfind(ds, v->var->name, wzstrip(v->var->name, v->var->nameLength), &number, 0) == 0) v->var->number = number;
        };
        for (uint32_t i = 0; i < r->nResponse; i++) find(r->responseVars[i]);
        find(r->weightVar);
        find(r->freqVar);
    }
    bool classDone = m->nClass == 0 || m->classVars[0].nLevels != 0;
    bool contDone = m->nCont == 0 || m->contVars[0].nLevels != 0;
    if (!(classDone && contDone)) levelize(r, pool);
    computeStrides(m);

    // A model that cannot be coded leaves no arrays behind that a caller could mistake for
    // this model's.
    bool codable = true;
    for (int32_t i = 0; i < m->nClass; i++) codable = codable && m->classVars[i].nLevels > 0;
    for (int32_t i = 0; i < m->nCont; i++) codable = codable && !wzmis(m->contVars[i].centre) && m->contVars[i].nLevels != 0;
    if (!codable) {
        r->levelIndex = nullptr;
        r->contValues = nullptr;
        r->formattedValues = nullptr;
        r->codingRow = nullptr;
        r->maxLevels = 0;
        m->nColumns = 0;
        return 1;
    }
    r->contValues = levNew<double>(pool, static_cast<size_t>(m->nCont));
    r->levelIndex = levNew<int32_t>(pool, static_cast<size_t>(m->nClass));
    r->formattedValues = levNew<char>(pool, static_cast<size_t>(m->nClass) * LEV_TEXT);
    r->maxLevels = 0;
    for (int32_t i = 0; i < m->nClass; i++) {
        if (static_cast<uint32_t>(m->classVars[i].nLevels) > r->maxLevels) r->maxLevels = static_cast<uint32_t>(m->classVars[i].nLevels);
    }
    r->codingRow = levNew<double>(pool, r->maxLevels);
    r->lsResponse = levNew<double>(pool, r->nResponse);
    r->lsResponseCount = r->nResponse;

    if (!(m->flags & LEV_FULL_RANK)) {
        if (m->nClass > 0) {
            cellPass(r, pool);
        } else {
            for (int32_t e = 0; e < m->nEffects; e++) m->effects[e].nCells = 1;
        }
    }

    int64_t total = 0;
    for (int32_t e = 0; e < m->nEffects; e++) {
        LevEffect& eff = m->effects[e];
        int64_t n = (m->flags & LEV_FULL_RANK) ? zlevfrc(m, e) : eff.nCells;
        if (n < 0 || total + n > std::numeric_limits<int32_t>::max()) {
            m->nColumns = 0;
            return 1;
        }
        eff.firstColumn = static_cast<int32_t>(total);
        eff.nColumns = static_cast<int32_t>(n);
        total += n;
    }
    m->nColumns = static_cast<int32_t>(total);
    if (!(m->flags & LEV_NO_NAMES)) ParmName(r);
    r->fitGetY = reinterpret_cast<void*>(&FitGetY);
    r->fitGetW = reinterpret_cast<void*>(&FitGetW);
    return 0;
}
