// The module's side of the syntax processor's run: the grammar block made ready for the host
// (xsparse and its setters), the statement check that the processor calls before each
// statement (check), and the effect-list state installed for it (zefprsi).
#include "frame/xsparse.h"

#include <cmath>

#include "design/effects.h"
#include "frame/frame.h"
#include "frame/grammar.h"
#include "host/helpers.h"
#include "host/hostcalls.h"

namespace {

constexpr int32_t HOST_SET_SYNTAX = 129;
constexpr int32_t MSG_NOT_CALLABLE = 54;
constexpr int32_t EFFECT_STATE_FLAGS = 4096;
constexpr int16_t DEFAULT_NAME_LIMIT = 20;

// Makes a host routine callable from the processor; the run ends when that cannot be done.
void* hostCallable(void* routine) {
    TaskBlock* task = v_global_gcb_anchor->task;
    void* callable = nullptr;
    if (vir2g(routine, &callable, task->taskHandle, v_global_pidb_anchor) != 0) {
        xpmlog(HOST_SET_SYNTAX, MSG_NOT_CALLABLE);
        xexit(EXIT_STATEMENTS);
    }
    return callable;
}

}  // namespace

// Fills the grammar block's token routine, semantic routine and token anchor when they are
// missing, then runs the host's syntax processor over the run's statements.
int32_t xsparse(GrammarControl* grammar, ParseUserBlock* userBlock) {
    if (!grammar->tokenRoutine) grammar->tokenRoutine = hostCallable(reinterpret_cast<void*>(&xttk));
    if (!grammar->semanticRoutine) grammar->semanticRoutine = hostCallable(reinterpret_cast<void*>(&xsem));
    if (!grammar->tokenAnchor) grammar->tokenAnchor = xtanch(0);
    ModuleBlock* mb = moduleBlock();
    int32_t traceFlags = (mb->traceSemantics ? 1 : 0) + (mb->traceSyntax ? 2 : 0);
    return xsproc(grammar, mb, traceFlags, userBlock, nullptr, nullptr);
}

// The statement check: ends the run once a statement is in error; installs the effect-list
// state, with the procedure statement's NAMELEN= limit once that statement is known.
int32_t check() {
    ModuleBlock* mb = moduleBlock();
    if (mb->parseStatus != 0) xexit(EXIT_CHECK);
    if (*mb->checkOnce != 0) return 0;
    StatementNode* root = mb->parseRoot;
    if (!root) {
        zefprsi(DEFAULT_NAME_LIMIT, 1);
        return 0;
    }
    int16_t limit = DEFAULT_NAME_LIMIT;
    const OptionSlot& namelen = root->options[SLOT_NAMELEN];
    // The grammar keeps NAMELEN= within 20 to 200; anything else keeps the default.
    if (namelen.given && namelen.kind == OPTION_NUMBER && std::isfinite(namelen.number) &&
        namelen.number >= 1 && namelen.number <= 32767)
        limit = static_cast<int16_t>(namelen.number);
    *mb->checkOnce = static_cast<uint32_t>(limit);
    zefprsi(limit, 1);
    return 0;
}

// A fresh effect-list state in the parse-time pool, installed with zeffect in the module
// block.
EffectParseState* zefprsi(int16_t nameLimit, int16_t mode) {
    AllocatorObject* pool = v_global_gcb_anchor->parsePool;
    auto* state = static_cast<EffectParseState*>(
        vmalcp_handler(pool, sizeof(EffectParseState), EFFECT_STATE_FLAGS));
    if (!state) {
        xmemmsg();
        xexit(EXIT_MEMORY);
        return nullptr;
    }
    *state = EffectParseState{};
    state->nameLimit = nameLimit;
    state->mode = mode;
    state->barHead = nullptr;
    state->barTail = &state->barHead;
    state->chainHead = nullptr;
    state->chainTail = &state->chainHead;
    ModuleBlock* mb = moduleBlock();
    mb->effectState = state;
    mb->effectAction = reinterpret_cast<void*>(&zeffect);
    return state;
}

// Setters of the grammar block that the module itself never calls.
void xsctok(GrammarControl* grammar, void* routine) { grammar->tokenRoutine = hostCallable(routine); }
void xscsem(GrammarControl* grammar, void* routine) { grammar->semanticRoutine = hostCallable(routine); }
void xsctrak(GrammarControl* grammar, void* anchor) { grammar->tokenAnchor = anchor; }
