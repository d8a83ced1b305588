// The module's connection blocks and its entry: the host calls mcn_main once when it loads
// the image, keeps the image-information block it returns, and follows the procedure list to
// the procedure entry qevlogis.
#include "host/hostcalls.h"

int qevlogis();

namespace {

extern const ProcControlNode pcn_QEVLOGIS;
const ProcControlNode* const mcn_pcns[] = {&pcn_QEVLOGIS, nullptr};

const ProcControlNode pcn_QEVLOGIS = {
    {0xFFFF0000u, 0x400u, 0x400u},
    {'q', 'e', 'v', 'l', 'o', 'g', 'i', 's'},
    0,
    qevlogis,
    {3u, 0x25D3u, 0x2003BE24u, 15u},
};

const char moduleNotice[] = "Logistic regression procedure module for the Qev host.";

const ImageInfo vi_mcn = {
    "Qev_Image_Information=",
    {0xB0, 0xBD, 0xEB, 0xED},
    8u,
    "1.00",
    "1.00.0000000000A",
    "Dec 19 2026",
    mcn_pcns,
    moduleNotice,
    "001",
};

}  // namespace

// Stores the two anchors and answers with the image-information block. A host whose vector
// is shorter than the one this module was built against is refused with a null answer, before
// anything is stored.
extern "C" __attribute__((visibility("default"))) const void* mcn_main(HostGlobal* gcbAnchor,
                                                                        void* processAnchor) {
    if (!gcbAnchor || gcbAnchor->eyeCatcher != HOST_GLOBAL_EYE || !gcbAnchor->vector ||
        gcbAnchor->vector->routineCount < HOST_VECTOR_ROUTINES)
        return nullptr;
    v_global_gcb_anchor = gcbAnchor;
    v_global_pidb_anchor = processAnchor;
    himodcn();
    return &vi_mcn;
}
