// The Association factoid: percent concordant, discordant and tied, the number of pairs, and
// Somers' D, Goodman–Kruskal gamma, Kendall's tau-a and c from the post-fit pass's counts.
#include "report/association.h"

#include <cstring>

#include "host/helpers.h"
#include "host/hostcalls.h"
#include "host/outobj.h"

namespace {

constexpr int32_t MSG_SET = 372;

void report(int32_t rc) {
    if (rc < 0) xprlog(rc);
}

const TextHandle* literal(const char* text) {
    return ruxtxt(text, static_cast<int32_t>(std::strlen(text)));
}

// One entry of the factoid; width and decimals are left to the host when negative.
void factoidEntry(void* factoid, int32_t column, int32_t label, double value, int32_t width,
                  int32_t decimals) {
    OutAttr a[5]{};
    int32_t count = 3;
    outAttrInt(a[0], OK_FACTOID_COLUMN, column);
    outAttrText(a[1], OK_TITLE, ruxmsg(MSG_SET, label));
    outAttrDouble(a[2], OK_VALUE, value);
    if (width >= 0) {
        outAttrInt(a[3], OK_WIDTH, width);
        outAttrInt(a[4], OK_DECIMALS, decimals);
        count = 5;
    }
    report(wobmth(factoid, nullptr, OM_ADD_FACTOID_ENTRY, count, a));
}

}  // namespace

AssociationStats associationStats(double nc, double nd, double T, double A) {
    AssociationStats s{};
    const double missing = hostMissing();
    const double ties = T - nc - nd;
    s.pairs = 0.5 * T;
    if (T > 0.0) {
        s.percentConcordant = 100.0 * nc / T;
        s.percentDiscordant = 100.0 * nd / T;
        s.percentTied = 100.0 * ties / T;
        s.c = (nc + 0.5 * ties) / T;
        s.somersD = 2.0 * (s.c - 0.5);
    } else {
        s.percentConcordant = s.percentDiscordant = s.percentTied = s.c = s.somersD = missing;
    }
    s.gamma = nc + nd > 0.0 ? (nc - nd) / (nc + nd) : missing;
    s.tauA = A > 0.0 ? (nc - nd) / A : missing;
    return s;
}

// Prints the association of predicted probabilities and observed responses.
int32_t PrintAssociation(LogiControl* ctl) {
    void* manager = ctl->outputManager;
    if (manager == nullptr) return 2;
    const double nc = ctl->concordant, nd = ctl->discordant;
    if (nc == 0.0 && nd == 0.0) {
        OutAttr a[3]{};
        outAttrInt(a[0], OK_LEVEL, 1);
        outAttrChar(a[1], OK_ALIGNMENT, 'l');
        outAttrText(a[2], OK_TEXT, ruxmsg(MSG_SET, ctl->observedK != 0 ? 60 : 403));
        report(wobmth(manager, nullptr, OM_ADD_NOTE, 3, a));
        return 2;
    }
    const AssociationStats s = associationStats(nc, nd, ctl->pairsUntied, ctl->pairsTotal);

    OutAttr f[7]{};
    outAttrCounted(f[0], OK_CLASS, "rux", 3);
    outAttrCounted(f[1], OK_KIND, "factoid", 7);
    outAttrObject(f[2], OK_HANDLE_OUT, nullptr);
    outAttrInt(f[3], OK_MINUS_ONE, -1);
    outAttrText(f[4], OK_NAME, literal("Association"));
    outAttrText(f[5], OK_TITLE, ruxmsg(MSG_SET, 52));
    outAttrText(f[6], OK_TEMPLATE, literal("Plov.Logistic.Association"));
    report(wobmth(manager, nullptr, OM_CREATE_OBJECT, 7, f));
    void* factoid = outAttrHandle(f[2]);
    if (factoid == nullptr) return 2;

    factoidEntry(factoid, 1, 511, s.percentConcordant, 5, 1);
    factoidEntry(factoid, 1, 512, s.percentDiscordant, 5, 1);
    factoidEntry(factoid, 1, 513, s.percentTied, 5, 1);
    factoidEntry(factoid, 1, 514, s.pairs, -1, 0);
    factoidEntry(factoid, 2, 515, s.somersD, 5, 3);
    factoidEntry(factoid, 2, 516, s.gamma, 5, 3);
    factoidEntry(factoid, 2, 517, s.tauA, 5, 3);
    factoidEntry(factoid, 2, 518, s.c, 5, 3);
    report(wobmth(factoid, nullptr, OM_END_ROWS, 0, nullptr));
    report(endGroup(factoid));
    return 2;
}
