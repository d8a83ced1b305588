// Test helpers for the statement stage: a small data set written to a temporary folder, a
// procedure-statement node whose option slots a test fills by hand (as the syntax processor
// would), a module block pointing at them, and a recorder of the numbered messages logged.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "design/effects.h"
#include "frame/frame.h"
#include "frame/grammar.h"
#include "host/hostcalls.h"
#include "qev/datasets/datasets.h"
#include "qev/runtime/runtime.h"
#include "qev/syntax/syntax.h"

// Records every xpmlog call (set, number) while it lives, and passes them on to the host.
class MessageRecorder {
public:
    MessageRecorder() {
        saved_ = v_global_gcb_anchor->vector;
        vector_ = *saved_;
        forward_ = saved_->xpmlog;
        vector_.xpmlog = record;
        v_global_gcb_anchor->vector = &vector_;
        current_ = this;
    }
    ~MessageRecorder() {
        v_global_gcb_anchor->vector = saved_;
        current_ = nullptr;
    }
    // The numbers logged in a set, in order.
    std::vector<int> numbers(int set = 372) const {
        std::vector<int> out;
        for (const auto& m : messages_)
            if (m.first == set) out.push_back(m.second);
        return out;
    }
    bool logged(int set, int number) const {
        for (const auto& m : messages_)
            if (m.first == set && m.second == number) return true;
        return false;
    }

private:
    static int32_t record(int32_t set, int32_t number, const HostArg* args, int32_t nargs) {
        current_->messages_.emplace_back(set, number);
        return current_->forward_(set, number, args, nargs);
    }
    static inline MessageRecorder* current_ = nullptr;
    const HostVector* saved_;
    HostVector vector_;
    int32_t (*forward_)(int32_t, int32_t, const HostArg*, int32_t);
    std::vector<std::pair<int, int>> messages_;
};

// A data set and a parse tree built by hand, installed in the module block of the run.
struct StatementFixture {
    std::filesystem::path folder;
    DataSet* ds = nullptr;
    std::vector<OptionSlot> rootSlots = std::vector<OptionSlot>(ROOT_SLOT_COUNT);
    StatementNode root{};
    std::vector<std::vector<OptionSlot>> otherSlots;
    std::vector<StatementNode*> others;
    ModuleBlock mb{};
    ModuleBlock* savedBlock = nullptr;
    EffectParseState state{};

    explicit StatementFixture(const std::string& csv, int16_t nameLimit = 20) {
        char pattern[] = "/tmp/qev-frame-XXXXXX";
        folder = ::mkdtemp(pattern);
        std::string path = (folder / "d.csv").string();
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(csv.c_str(), f);
        std::fclose(f);
        std::string error;
        ds = qev::openInputDataSet("'" + path + "'", error);
        EXPECT_NE(ds, nullptr) << error;

        std::memcpy(root.name, "LOGISTIC", 8);
        root.options = rootSlots.data();
        root.slotCount = ROOT_SLOT_COUNT;
        savedBlock = v_global_gcb_anchor->task->procedureSlot;
        v_global_gcb_anchor->task->procedureSlot = &mb;
        mb.parseRoot = &root;
        mb.currentNode = &root;
        mb.currentSlot = SLOT_EFFECTS;
        mb.inputDataSet = ds;
        state.nameLimit = nameLimit;
        state.mode = EFFECT_SLOT_CONTINUOUS;
        state.barTail = &state.barHead;
        state.chainTail = &state.chainHead;
        mb.effectState = &state;
        setDataSet(SLOT_DATA, ds);
    }
    ~StatementFixture() {
        v_global_gcb_anchor->task->procedureSlot = savedBlock;
        for (StatementNode* n : others) delete n;
        std::filesystem::remove_all(folder);
    }

    // A statement with a node of its own, after the root and the statements before it.
    StatementNode* statement(const char* name, int slots) {
        otherSlots.emplace_back(static_cast<size_t>(slots));
        StatementNode* n = new StatementNode{};
        std::memset(n->name, ' ', 8);
        std::memcpy(n->name, name, std::strlen(name));
        n->options = otherSlots.back().data();
        n->slotCount = static_cast<int16_t>(slots);
        StatementNode** link = &root.next;
        while (*link) link = &(*link)->next;
        *link = n;
        others.push_back(n);
        return n;
    }

    int16_t var(const char* name) const {
        int32_t n = 0;
        EXPECT_EQ(xvfind(ds, name, static_cast<int32_t>(std::strlen(name)), &n, 0), 0u) << name;
        return static_cast<int16_t>(n);
    }
    std::string varName(int32_t number) const {
        VarDesc d{};
        xvname(ds, number, &d);
        std::string s(d.name, sizeof d.name);
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }

    // Slot writers, as the semantic actions leave them.
    static OptionSlot& slotOf(StatementNode* n, int s) { return n->options[s]; }
    void setNumber(int s, double v, StatementNode* n = nullptr) {
        OptionSlot& o = slotOf(n ? n : &root, s);
        o.given = 1;
        o.kind = OPTION_NUMBER;
        o.number = v;
    }
    void setText(int s, const char* text, StatementNode* n = nullptr) {
        OptionSlot& o = slotOf(n ? n : &root, s);
        o.given = 1;
        o.kind = OPTION_TEXT;
        o.text = text;
        o.textLength = static_cast<int32_t>(std::strlen(text));
    }
    void setDataSet(int s, DataSet* d, StatementNode* n = nullptr) {
        OptionSlot& o = slotOf(n ? n : &root, s);
        o.given = d != nullptr;
        o.kind = OPTION_DATASET;
        o.dataSet = d;
    }
    void setFlag(int bit, StatementNode* n = nullptr) {
        StatementNode* t = n ? n : &root;
        t->flags[bit / 8] = static_cast<uint8_t>(t->flags[bit / 8] | (0x80u >> (bit % 8)));
    }
    void addCode(int s, int16_t v, StatementNode* n = nullptr) {
        ASSERT_EQ(AppendSlotEntry(&slotOf(n ? n : &root, s), &v, sizeof v, LIST_CODES), 0);
    }
    void addVar(int s, const char* name, StatementNode* n = nullptr) {
        int16_t v = var(name);
        ASSERT_EQ(AppendSlotEntry(&slotOf(n ? n : &root, s), &v, sizeof v, LIST_VARIABLES), 0);
    }
    void addNumber(int s, double v, StatementNode* n = nullptr) {
        ASSERT_EQ(AppendSlotEntry(&slotOf(n ? n : &root, s), &v, sizeof v, LIST_NUMBERS), 0);
    }
    void addText(int s, const char* text, int width, StatementNode* n = nullptr) {
        std::vector<char> e(static_cast<size_t>(width), ' ');
        std::memcpy(e.data(), text, std::strlen(text));
        ASSERT_EQ(AppendSlotEntry(&slotOf(n ? n : &root, s), e.data(), width, LIST_TEXTS), 0);
    }
    // A given list slot with no entries (a keyword list written empty).
    void setEmptyList(int s, uint8_t kind, int width, StatementNode* n = nullptr) {
        OptionSlot& o = slotOf(n ? n : &root, s);
        o.given = 1;
        o.kind = OPTION_LIST;
        o.listKind = kind;
        o.entryWidth = width;
    }

    // Runs effect-list actions written compactly, one word each:
    //   S0 S1  statement start (effects must exist with 1)      [  effect start
    //   name   crossed variable      (name  nesting variable     ]  operand end
    //   |  -  --  -N-  -C-  _N_  _C_  operators                 @n degree
    //   ;      end of the expression  +  add the effect (CONTRAST, INTERCEPT)
    void run(const std::string& script) {
        size_t i = 0;
        while (i < script.size()) {
            while (i < script.size() && script[i] == ' ') i++;
            size_t j = script.find(' ', i);
            if (j == std::string::npos) j = script.size();
            std::string w = script.substr(i, j - i);
            i = j;
            if (w.empty()) continue;
            SyntaxToken t{};
            auto act = [&](int16_t a, int16_t b = 0) { zeffect(nullptr, &t, EffectActionCode{a, b}); };
            if (w == "S0" || w == "S1") { act(EFA_STATEMENT_START, w == "S1"); act(EFA_NO_CONTINUOUS, 0); }
            else if (w == "[") act(EFA_EFFECT_START);
            else if (w == "]") act(EFA_OPERAND_END);
            else if (w == ";") act(EFA_EXPRESSION_END);
            else if (w == "+") act(EFA_ADD_EFFECT);
            else if (w == "|") act(EFA_OPERATOR, EOP_BAR);
            else if (w == "-") act(EFA_OPERATOR, EOP_DASH);
            else if (w == "--") act(EFA_OPERATOR, EOP_DOUBLE_DASH);
            else if (w == "-N-") act(EFA_OPERATOR, EOP_NUMERIC_RANGE);
            else if (w == "-C-") act(EFA_OPERATOR, EOP_CHAR_RANGE);
            else if (w == "_N_") act(EFA_OPERATOR, EOP_NUMERIC);
            else if (w == "_C_") act(EFA_OPERATOR, EOP_CHARACTER);
            else if (w[0] == '@') { t.number = std::stod(w.substr(1)); act(EFA_DEGREE); }
            else {
                bool nest = w[0] == '(';
                std::string name = nest ? w.substr(1) : w;
                words.push_back(name);
                t.text = words.back().c_str();
                t.length = static_cast<int32_t>(name.size());
                act(nest ? EFA_NESTING : EFA_CROSSED);
            }
        }
    }
    std::vector<std::string> words = std::vector<std::string>();

    // The names of the effects in a statement's list.
    std::vector<std::string> effectNames(StatementNode* n = nullptr, int s = SLOT_EFFECTS) const {
        const OptionSlot& o = (n ? n : const_cast<StatementNode*>(&root))->options[s];
        std::vector<std::string> out;
        if (o.kind != OPTION_LIST) return out;
        EffectRec* const* list = static_cast<EffectRec* const*>(o.entries);
        for (int32_t i = 0; i < o.count; i++) out.emplace_back(list[i]->name);
        return out;
    }
    // The names of the variables of a root list (the continuous list by default).
    std::vector<std::string> listNames(int s = SLOT_CONTINUOUS) const {
        const OptionSlot& o = rootSlots[static_cast<size_t>(s)];
        std::vector<std::string> out;
        if (o.kind != OPTION_LIST) return out;
        for (int32_t i = 0; i < o.count; i++) out.push_back(varName(static_cast<const int16_t*>(o.entries)[i]));
        return out;
    }
    int chainLength() const {
        int n = 0;
        for (const EffectRec* e = state.chainHead; e; e = e->next) n++;
        return n;
    }
};

// The exit code of an xexit inside `body`, or -1 when it returned normally.
template <typename F>
int exitCodeOf(F body) {
    try {
        body();
    } catch (const qev::RunExit& e) {
        return e.code;
    }
    return -1;
}

// One run of parse over real statement text, through the host's syntax processor: the control
// block with its pools, how parse ended and the numbered messages it logged.
struct ParseRun {
    std::unique_ptr<LogiControl> ctl = std::make_unique<LogiControl>();
    ModuleBlock mb{};
    int exitCode = -1;      // -1: parse returned
    int result = -1;        // what parse returned
    std::vector<int> messages;        // set 372
    std::vector<int> effectMessages;  // set 174

    bool has(int n) const { return std::find(messages.begin(), messages.end(), n) != messages.end(); }
};

inline ParseRun runParse(const std::string& text) {
    ParseRun r;
    ModuleBlock* saved = v_global_gcb_anchor->task->procedureSlot;
    v_global_gcb_anchor->task->procedureSlot = &r.mb;
    qev::setRunText(text, 1, 1);
    LogiControl* ctl = r.ctl.get();
    std::memset(ctl, 0, sizeof *ctl);
    logiDefaults(ctl);
    ctl->poolA = xmpoolc(nullptr, 1024, POOL_RUN_A);
    ctl->poolB = xmpoolc(nullptr, 1024, POOL_RUN_B);
    {
        MessageRecorder rec;
        r.exitCode = exitCodeOf([&] { r.result = parse(ctl); });
        r.messages = rec.numbers(372);
        r.effectMessages = rec.numbers(174);
    }
    v_global_gcb_anchor->task->procedureSlot = saved;
    return r;
}
