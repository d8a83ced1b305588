// Poll and yield points of long loops: one thread runs the procedure, so they only count their
// calls; and the current date-time in seconds, with the fraction.
#include "qev/polling/polling.h"

#include <chrono>

namespace qev {

namespace {

PollStatistics statistics;

void hostWtpoll() { statistics.polls++; }
void hostVtdoit() { statistics.yields++; }

double hostWzdttme() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

}  // namespace

const PollStatistics& pollStatistics() { return statistics; }

void fillPolling(HostVector& v) {
    v.wtpoll = hostWtpoll;
    v.vtdoit = hostVtdoit;
    v.wzdttme = hostWzdttme;
}

}  // namespace qev
