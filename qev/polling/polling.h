// Poll points, yield points and the clock.
#pragma once

#include <cstdint>

#include "host/qevhost.h"

namespace qev {

void fillPolling(HostVector& v);

struct PollStatistics {
    int64_t polls;       // wtpoll calls
    int64_t yields;      // vtdoit calls
};
const PollStatistics& pollStatistics();

}  // namespace qev
