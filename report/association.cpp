// The Association factoid: percent concordant, discordant and tied, the number of pairs, and
// Somers' D, Goodman–Kruskal gamma, Kendall's tau-a and c from the post-fit pass's counts.
#include "report/association.h"

#include "core/reportout.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "host/outobj.h"

namespace {

// The Association factoid: percents and the count of pairs on the left, the rank correlations
// on the right.
constexpr int32_t MSG_ASSOCIATION_TITLE = 52;
constexpr FactoidField PERCENT_CONCORDANT{FACTOID_LEFT, 511, 5, 1};
constexpr FactoidField PERCENT_DISCORDANT{FACTOID_LEFT, 512, 5, 1};
constexpr FactoidField PERCENT_TIED{FACTOID_LEFT, 513, 5, 1};
constexpr FactoidField PAIRS{FACTOID_LEFT, 514, FACTOID_HOST_WIDTH, 0};
constexpr FactoidField SOMERS_D{FACTOID_RIGHT, 515, 5, 3};
constexpr FactoidField GAMMA{FACTOID_RIGHT, 516, 5, 3};
constexpr FactoidField TAU_A{FACTOID_RIGHT, 517, 5, 3};
constexpr FactoidField C_STATISTIC{FACTOID_RIGHT, 518, 5, 3};

}  // namespace

// The association measures from nc concordant and nd discordant pairs among T ordered pairs
// (A for tau-a): percentages, pairs, c, Somers' D, gamma and tau-a; missing where undefined.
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
        addReportNote(ctl, 1, ruxmsg(PROC_MSG_SET, ctl->observedK != 0 ? 60 : 403));
        return 2;
    }
    const AssociationStats s = associationStats(nc, nd, ctl->pairsUntied, ctl->pairsTotal);

    void* factoid =
        createReportFactoid(ctl, "Association", ruxmsg(PROC_MSG_SET, MSG_ASSOCIATION_TITLE), "Plov.Logistic.Association");
    if (factoid == nullptr) return 2;

    addFactoidEntry(factoid, PERCENT_CONCORDANT, s.percentConcordant);
    addFactoidEntry(factoid, PERCENT_DISCORDANT, s.percentDiscordant);
    addFactoidEntry(factoid, PERCENT_TIED, s.percentTied);
    addFactoidEntry(factoid, PAIRS, s.pairs);
    addFactoidEntry(factoid, SOMERS_D, s.somersD);
    addFactoidEntry(factoid, GAMMA, s.gamma);
    addFactoidEntry(factoid, TAU_A, s.tauA);
    addFactoidEntry(factoid, C_STATISTIC, s.c);
    reportRc(wobmth(factoid, nullptr, OM_END_ROWS, 0, nullptr));
    reportRc(endGroup(factoid));
    return 2;
}
