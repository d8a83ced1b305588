// The exact tests of a BY group from the EXACT statements: joint tests, tests of multi-column
// effects and one test per individual parameter, with their ESTIMATE kinds, confidence-limit
// requests and result records, and the base test whose network each test is cut from.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "core/logicontrol.h"
#include "design/effects.h"
#include "design/levalloc.h"
#include "design/levmodel.h"
#include "exact/exact.h"
#include "host/hostcalls.h"

namespace {

constexpr int32_t INTERCEPT_WORD_CHARS = 9;
constexpr int32_t JOINT_NAME_BYTES = 7;
constexpr int32_t INTERCEPT_NAME_BYTES = 11;
constexpr double KEY_STEP = 1e-5;

enum ExactTestsMessage : int32_t {
    MSG_INTERCEPT_WORD = 180,
    MSG_JOINT_NAME = 668,
    MSG_ODDS_NOT_REFERENCE = 670,
    MSG_ODDS_NOT_REFERENCE_LABEL = 673,
};

// Compares up to limit characters without regard to case, stopping at the end of a.
bool sameName(const char* a, const char* b, size_t limit) {
    for (size_t i = 0; i < limit; i++) {
        unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        if (std::toupper(ca) != std::toupper(cb)) return false;
        if (ca == '\0') return true;
    }
    return true;
}

// The word that stands for the intercept: the chosen text, else Intercept.
const char* interceptWord(const LogiControl* ctl) {
    const ExactOptions* o = ctl->exactOptions;
    return o && o->interceptText && o->interceptText[0] ? o->interceptText : "Intercept";
}

// Index of the model effect of that name, ignoring case; -1 when none.
int32_t modelEffectByName(const LevModel* m, const char* name) {
    if (!m || !name) return -1;
    for (int32_t e = 0; e < m->nEffects; e++)
        if (m->effects[e].name && sameName(m->effects[e].name, name, std::strlen(m->effects[e].name) + 1))
            return e;
    return -1;
}

// The parameter markers of one statement: ' ' not named, '1' tested within a joint or effect
// test, '2' tested on its own. With `checkOdds` the odds-ratio coding check reports.
std::vector<char> statementMarkers(const LogiControl* ctl, const LevModel* m, const ExactStatement* s,
                                   bool checkOdds) {
    int32_t h = ctl->noInt ? 0 : 1;
    int32_t nparm = (m ? m->nColumns : 0) + h;
    std::vector<char> mark(static_cast<size_t>(nparm), ' ');
    bool jointOnlyMany = s->joint == 2 && s->nEffects > 1;
    const char* word = interceptWord(ctl);
    for (uint32_t i = 0; i < s->nEffects; i++) {
        const EffectRec* er = s->effects[i];
        if (!er || !er->name) continue;
        if (h && sameName(er->name, word, INTERCEPT_WORD_CHARS)) {
            char c = (s->estimate == 0 && jointOnlyMany) ? '1' : '2';
            if (mark[0] != '2') mark[0] = c;
            continue;
        }
        int32_t e = modelEffectByName(m, er->name);
        if (e < 0) continue;
        const LevEffect& eff = m->effects[e];
        bool own = s->estimate != 0 || (eff.nColumns == 1 && !jointOnlyMany);
        for (int32_t c = 0; c < eff.nColumns; c++) {
            size_t pos = static_cast<size_t>(eff.firstColumn + c + h);
            if (pos >= mark.size()) continue;
            if (mark[pos] != '2') mark[pos] = own ? '2' : '1';
        }
        if (checkOdds && (s->estimate == 2 || s->estimate == 3) && !ctl->glmCoding) {
            for (int32_t v = 0; v < eff.nClass; v++) {
                const LevVar& var = m->classVars[eff.classVars[v]];
                if (var.param == LEV_PARAM_REFERENCE) continue;
                HostArg label = hostText(s->label ? s->label : "");
                procMessage(s->label ? MSG_ODDS_NOT_REFERENCE_LABEL : MSG_ODDS_NOT_REFERENCE,
                            {hostText(eff.name), label});
                break;
            }
        }
    }
    return mark;
}

// The positions whose mark is not blank.
std::vector<int32_t> markedPositions(const std::vector<char>& mark) {
    std::vector<int32_t> out;
    for (size_t j = 0; j < mark.size(); j++)
        if (mark[j] != ' ') out.push_back(static_cast<int32_t>(j));
    return out;
}

// A stand-in effect named by a message (or the fallback) with the given column count.
LevEffect* placeholderEffect(AllocatorObject* pool, int32_t message, int32_t bytes, int32_t columns,
                             const char* fallback) {
    auto* e = levNew<LevEffect>(pool, 1);
    e->name = levNew<char>(pool, static_cast<size_t>(bytes) + 1);
    int32_t n = xpmstr(e->name, bytes, PROC_MSG_SET, message);
    if (n <= 0) std::strncpy(e->name, fallback, static_cast<size_t>(bytes));
    e->nColumns = columns;
    return e;
}

// A zeroed OUTDIST= slot from the pool.
ExactOutdistSlot* newSlot(AllocatorObject* pool) { return levNew<ExactOutdistSlot>(pool, 1); }

// Gives the test its parameter list and the matching mask.
void setParms(ExactTest* t, AllocatorObject* pool, const std::vector<int32_t>& parms, int32_t nparm) {
    t->nparms = static_cast<int32_t>(parms.size());
    t->parms = levNew<int32_t>(pool, std::max<size_t>(parms.size(), 1));
    std::copy(parms.begin(), parms.end(), t->parms);
    ExactMaskInit(&t->mask, nparm, pool);
    for (int32_t j : parms) ExactMaskSet(&t->mask, j);
}

}  // namespace

int32_t ExactMaskInit(ExactMask* m, int32_t nparm, AllocatorObject* pool) {
    m->nwords = std::max(1, (nparm + 63) / 64);
    m->words = levNew<uint64_t>(pool, static_cast<size_t>(m->nwords));
    return 0;
}

// Adds a position to the set; positions outside it are ignored.
void ExactMaskSet(ExactMask* m, int32_t position) {
    if (position < 0 || position / 64 >= m->nwords) return;
    m->words[position / 64] |= uint64_t{1} << (position % 64);
}

// True when the position is in the set.
bool ExactMaskHas(const ExactMask* m, int32_t position) {
    if (position < 0 || !m->words || position / 64 >= m->nwords) return false;
    return (m->words[position / 64] >> (position % 64)) & 1u;
}

// True when two sets hold the same positions, missing words counting as empty.
bool ExactMaskEqual(const ExactMask* a, const ExactMask* b) {
    int32_t n = std::max(a->nwords, b->nwords);
    for (int32_t i = 0; i < n; i++) {
        uint64_t x = i < a->nwords ? a->words[i] : 0, y = i < b->nwords ? b->words[i] : 0;
        if (x != y) return false;
    }
    return true;
}

bool ExactMaskCovers(const ExactMask* outer, const ExactMask* inner) {
    for (int32_t i = 0; i < inner->nwords; i++) {
        uint64_t o = i < outer->nwords ? outer->words[i] : 0;
        if (inner->words[i] & ~o) return false;
    }
    return true;
}

int32_t ExactParmCount(const LogiControl* ctl) {
    return static_cast<int32_t>(ctl->nSlopes) + (ctl->noInt ? 0 : 1);
}

// The run-level parameter list of every statement, on the model as parsed; it fixes the
// variables of each statement's OUTDIST= data set.
int32_t logisxca(LogiControl* ctl) {
    ExactOptions* o = ctl->exactOptions;
    if (!o) return 0;
    const LevModel* m = ctl->design.model;
    for (ExactStatement* s = o->statements; s; s = s->next) {
        std::vector<int32_t> parms = markedPositions(statementMarkers(ctl, m, s, false));
        s->runParmCount = static_cast<int32_t>(parms.size());
        s->runParms = levNew<int32_t>(ctl->poolA, std::max<size_t>(parms.size(), 1));
        std::copy(parms.begin(), parms.end(), s->runParms);
    }
    return 0;
}

namespace {

// What the steps of logisxc share: the BY group's model, its pool and parameter count.
struct TestBuild {
    ExactOptions* o;
    AllocatorObject* pool;
    LevModel* m;
    int32_t h;        // 1 with an intercept
    int32_t nparm;
    const char** runNames;
};

// The run-level index of exact parameter j in a statement's run list: the intercept is always
// position 0 in both lists; a design column is matched by its name in the run's model.
int32_t RunIndexOf(const TestBuild& b, const ExactStatement* s, int32_t j) {
    for (int32_t r = 0; r < s->runParmCount; r++) {
        int32_t rj = s->runParms[r];
        bool same = false;
        if (b.h && j == 0) same = rj == 0;
        else if (j >= b.h && rj >= b.h && b.m && b.m->columnNames && b.runNames)
            same = std::strcmp(b.m->columnNames[j - b.h], b.runNames[rj - b.h]) == 0;
        if (same) return r;
    }
    return -1;
}

// Finds per statement its parameters, their run-level indices and its mask; returns the
// parameters that some statement tests on their own.
std::vector<char> StatementParameters(LogiControl* ctl, const TestBuild& b) {
    std::vector<char> individual(static_cast<size_t>(b.nparm), 0);
    for (ExactStatement* s = b.o->statements; s; s = s->next) {
        std::vector<char> mark = statementMarkers(ctl, b.m, s, true);
        std::vector<int32_t> parms = markedPositions(mark);
        s->byParmCount = static_cast<int32_t>(parms.size());
        s->byParms = levNew<int32_t>(b.pool, std::max<size_t>(parms.size(), 1));
        s->runIndex = levNew<int32_t>(b.pool, std::max<size_t>(parms.size(), 1));
        ExactMaskInit(&s->mask, b.nparm, b.pool);
        for (size_t i = 0; i < parms.size(); i++) {
            int32_t j = parms[i];
            s->byParms[i] = j;
            ExactMaskSet(&s->mask, j);
            if (mark[static_cast<size_t>(j)] == '2') individual[static_cast<size_t>(j)] = 1;
            s->runIndex[i] = RunIndexOf(b, s, j);
        }
    }
    return individual;
}

// Builds the joint and effect tests, with their ranking keys.
void JointAndEffectTests(const TestBuild& b, std::vector<ExactTest>* group, std::vector<double>* keys) {
    LevModel* m = b.m;
    int32_t index = 0;
    for (ExactStatement* s = b.o->statements; s; s = s->next, index++) {
        if (s->byParmCount < 2) continue;
        auto duplicate = [&](const ExactMask* mask) {
            for (const ExactTest& t : *group)
                if (ExactMaskEqual(&t.mask, mask)) return true;
            return false;
        };
        if (s->joint != 0 && !duplicate(&s->mask)) {
            ExactTest t{};
            std::vector<int32_t> parms(s->byParms, s->byParms + s->byParmCount);
            setParms(&t, b.pool, parms, b.nparm);
            t.testsWanted = s->joint;
            int32_t e = s->nEffects == 1 && s->effects[0] ? modelEffectByName(m, s->effects[0]->name) : -1;
            if (e >= 0) {
                t.effect = &m->effects[e];
            } else {
                t.effect = placeholderEffect(b.pool, MSG_JOINT_NAME, JOINT_NAME_BYTES - 1, EXACT_JOINT_COLUMNS, "Joint");
                t.placeholderStatement = index;
            }
            if (s->outdist) t.outdistSlot = newSlot(b.pool);
            keys->push_back(-(t.nparms + static_cast<double>(group->size()) * KEY_STEP));
            group->push_back(t);
        }
        if (s->joint == 2) continue;
        for (uint32_t i = 0; i < s->nEffects; i++) {
            int32_t e = s->effects[i] ? modelEffectByName(m, s->effects[i]->name) : -1;
            if (e < 0 || m->effects[e].nColumns <= 1) continue;
            const LevEffect& eff = m->effects[e];
            std::vector<int32_t> parms;
            for (int32_t c = 0; c < eff.nColumns; c++) parms.push_back(eff.firstColumn + c + b.h);
            ExactTest t{};
            setParms(&t, b.pool, parms, b.nparm);
            bool exists = false;
            for (const ExactTest& g : *group)
                if (g.effect == &eff || ExactMaskEqual(&g.mask, &t.mask)) exists = true;
            if (exists) continue;
            t.testsWanted = 1;
            t.effect = &m->effects[e];
            if (s->outdist) t.outdistSlot = newSlot(b.pool);
            keys->push_back(-(t.nparms - static_cast<double>(group->size()) * KEY_STEP));
            group->push_back(t);
        }
    }
}

// Builds the individual tests in position order, from tests[k] on.
void IndividualTests(const TestBuild& b, const std::vector<char>& individual, ExactTest* tests, int32_t k) {
    LevModel* m = b.m;
    LevEffect* interceptEffect = nullptr;
    for (int32_t j = 0; j < b.nparm; j++) {
        if (!individual[static_cast<size_t>(j)]) continue;
        ExactTest& t = tests[k++];
        setParms(&t, b.pool, {j}, b.nparm);
        if (b.h && j == 0) {
            if (!interceptEffect) {
                interceptEffect = placeholderEffect(b.pool, MSG_INTERCEPT_WORD, INTERCEPT_NAME_BYTES - 1, 1, "Intercept");
            }
            t.effect = interceptEffect;
            t.placeholderStatement = -1;
        } else {
            int32_t column = j - b.h;
            int32_t found = m->nEffects - 1;
            for (int32_t e = 0; e < m->nEffects - 1; e++) {
                const LevEffect& eff = m->effects[e];
                if (column >= eff.firstColumn && column < eff.firstColumn + eff.nColumns) {
                    found = e;
                    break;
                }
            }
            t.effect = found >= 0 ? &m->effects[found] : nullptr;
        }
    }
}

// Sets what each statement asks of the individual tests it covers (tests[first..nTests)).
void StatementRequests(const TestBuild& b, ExactTest* tests, int32_t first, int32_t nTests) {
    for (ExactStatement* s = b.o->statements; s; s = s->next) {
        bool jointOnlyMany = s->joint == 2 && s->nEffects > 1;
        for (int32_t i = first; i < nTests; i++) {
            ExactTest& t = tests[i];
            if (!ExactMaskHas(&s->mask, t.parms[0])) continue;
            if (s->estimate != 0) t.estimateKind = static_cast<int32_t>(s->estimate);
            if (t.effect && t.effect->nColumns == 1 && !jointOnlyMany) t.testsWanted = 1;
            ExactRequest* r = t.requests;
            ExactRequest* last = nullptr;
            for (; r; last = r, r = r->next)
                if (r->onesided == s->oneSided && r->alpha == s->alpha) break;
            if (r) {
                if (t.estimateKind != 0) r->wanted = 1;
            } else {
                r = levNew<ExactRequest>(b.pool, 1);
                r->wanted = s->estimate != 0 ? 1 : 0;
                r->onesided = s->oneSided;
                r->alpha = s->alpha;
                (last ? last->next : t.requests) = r;
            }
            if (s->outdist && !t.outdistSlot) t.outdistSlot = newSlot(b.pool);
        }
    }
}

// Links each test to its base: the nearest earlier larger test that covers it, followed to
// the root of its chain.
void LinkBases(ExactTest* tests, int32_t nTests) {
    for (int32_t i = nTests - 1; i >= 1; i--) {
        for (int32_t b = i - 1; b >= 0; b--) {
            if (tests[b].nparms > tests[i].nparms && ExactMaskCovers(&tests[b].mask, &tests[i].mask)) {
                tests[i].base = &tests[b];
                break;
            }
        }
    }
    for (int32_t i = 0; i < nTests; i++)
        while (tests[i].base && tests[i].base->base) tests[i].base = tests[i].base->base;
}

// Presets the result records: every statistic missing, one interval per wanted request.
void PresetResults(AllocatorObject* pool, ExactTest* tests, int32_t nTests) {
    double missing = hostMissing();
    for (int32_t i = 0; i < nTests; i++) {
        ExactTest& t = tests[i];
        auto* res = levNew<ExactResult>(pool, 1);
        res->pointProb = res->probP = res->probMidP = missing;
        res->scoreValue = res->scoreP = res->scoreMidP = missing;
        res->estimate = missing;
        if (t.estimateKind != 0) {
            ExactInterval** tail = &res->intervals;
            for (ExactRequest* r = t.requests; r; r = r->next) {
                if (!r->wanted) continue;
                auto* iv = levNew<ExactInterval>(pool, 1);
                iv->alpha = r->alpha;
                iv->pValue = iv->lower = iv->upper = missing;
                *tail = iv;
                tail = &iv->next;
            }
        }
        t.result = res;
    }
}

}  // namespace

// The exact tests of the BY group, left in the tests header.
int32_t logisxc(LogiControl* ctl) {
    ExactOptions* o = ctl->exactOptions;
    if (!o) return 0;
    if (!o->testsHeader) o->testsHeader = levNew<ExactTestsHeader>(ctl->poolA, 1);
    ExactTestsHeader* header = o->testsHeader;
    TestBuild b{o, ctl->byPool ? ctl->byPool : ctl->poolA, ctl->design.model, ctl->noInt ? 0 : 1, 0, nullptr};
    b.nparm = (b.m ? b.m->nColumns : 0) + b.h;
    const LevModel* runModel = ctl->parseModels;
    if (runModel && runModel->columnNames) b.runNames = const_cast<const char**>(runModel->columnNames);

    std::vector<char> individual = StatementParameters(ctl, b);
    std::vector<ExactTest> group;
    std::vector<double> keys;
    JointAndEffectTests(b, &group, &keys);

    // Orders the tests: more parameters first; at equal size later joint tests, then effect
    // tests in creation order.
    std::vector<size_t> order(group.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t c) { return keys[a] < keys[c]; });
    int32_t nIndividual = 0;
    for (char c : individual) nIndividual += c ? 1 : 0;
    const int32_t nGroup = static_cast<int32_t>(group.size());
    const int32_t nTests = nGroup + nIndividual;
    ExactTest* tests = levNew<ExactTest>(b.pool, static_cast<size_t>(std::max(nTests, 1)));
    int32_t k = 0;
    for (size_t i : order) tests[k++] = group[i];

    IndividualTests(b, individual, tests, k);
    StatementRequests(b, tests, nGroup, nTests);
    LinkBases(tests, nTests);
    header->observed = levNew<double>(b.pool, static_cast<size_t>(std::max(b.nparm, 1)));
    PresetResults(b.pool, tests, nTests);
    header->nTests = nTests;
    header->tests = tests;
    return 0;
}
