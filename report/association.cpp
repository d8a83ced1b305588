// The Association factoid: percent concordant, discordant and tied, the number of pairs, and
// Somers' D, Goodman–Kruskal gamma, Kendall's tau-a and c from the post-fit pass's counts.
#include "report/association.h"

#include "host/helpers.h"
#include "host/hostcalls.h"
#include "host/outobj.h"
#include "report/reportout.h"

namespace {

constexpr int32_t MSG_SET = 372;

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
    if (ctl->outputManager == nullptr) return 2;
    const double nc = ctl->concordant, nd = ctl->discordant;
    if (nc == 0.0 && nd == 0.0) {
        addReportNote(ctl, 1, ruxmsg(MSG_SET, ctl->observedK != 0 ? 60 : 403));
        return 2;
    }
    const AssociationStats s = associationStats(nc, nd, ctl->pairsUntied, ctl->pairsTotal);

    void* factoid =
        createReportFactoid(ctl, "Association", ruxmsg(MSG_SET, 52), "Plov.Logistic.Association");
    if (factoid == nullptr) return 2;

    addFactoidEntry(factoid, 1, 511, s.percentConcordant, 5, 1);
    addFactoidEntry(factoid, 1, 512, s.percentDiscordant, 5, 1);
    addFactoidEntry(factoid, 1, 513, s.percentTied, 5, 1);
    addFactoidEntry(factoid, 1, 514, s.pairs, -1, 0);
    addFactoidEntry(factoid, 2, 515, s.somersD, 5, 3);
    addFactoidEntry(factoid, 2, 516, s.gamma, 5, 3);
    addFactoidEntry(factoid, 2, 517, s.tauA, 5, 3);
    addFactoidEntry(factoid, 2, 518, s.c, 5, 3);
    reportRc(wobmth(factoid, nullptr, OM_END_ROWS, 0, nullptr));
    reportRc(endGroup(factoid));
    return 2;
}
