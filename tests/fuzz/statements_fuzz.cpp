// Feeds arbitrary statement text to the syntax processor and the option reading: every input
// must end in a return code (a statement error ends the run through xexit), never in a crash,
// a sanitizer report or a hang.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/frame.h"
#include "host/hostcalls.h"
#include "qev/datasets/datasets.h"
#include "qev/messages/messages.h"
#include "qev/runtime/runtime.h"
#include "qev/syntax/syntax.h"

extern "C" const void* mcn_main(HostGlobal* gcbAnchor, void* processAnchor);

namespace {

void setUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    std::string dir = "/tmp/qev-fuzz-data";
    std::string mk = "mkdir -p " + dir;
    if (std::system(mk.c_str()) != 0) std::abort();
    FILE* f = std::fopen((dir + "/d.csv").c_str(), "w");
    std::fputs("y,x1,x2,x3,g,c\n0,1,2,3,1,a\n1,2,3,1,1,b\n1,3,1,2,2,a\n0,4,4,4,2,b\n", f);
    std::fclose(f);
    qev::setLibrary("fz", dir);
    qev::setDefaultInput("fz.d");
    qev::setLogFile("/dev/null");
    mcn_main(qev::hostGlobal(), qev::processAnchor());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setUpOnce();
    std::string text(reinterpret_cast<const char*>(data), size);
    qev::beginRun();
    qev::setRunText("logistic data=fz.d " + text, 1, 1);
    try {
        xinit();
        LogiControl ctl;
        std::memset(&ctl, 0, sizeof ctl);
        logiDefaults(&ctl);
        ctl.poolA = xmpoolc(nullptr, 1024, POOL_RUN_A);
        ctl.poolB = xmpoolc(nullptr, 1024, POOL_RUN_B);
        parse(&ctl);
    } catch (const qev::RunExit&) {
    }
    qev::endRun();
    return 0;
}
