// The procedure's threads (see threads.h).
#include "host/threads.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "host/hostcalls.h"

namespace {
constexpr int32_t MOST_THREADS = 256;
}  // namespace

int32_t moduleThreads() {
    int32_t status = 0;
    double v = xoptigt("THREADS", &status);
    // The negated comparison also sends a NaN to the single-thread result.
    if (status != 0 || !(v >= 1.0)) return 1;
    return static_cast<int32_t>(std::min<double>(v, MOST_THREADS));
}

void runTasks(int32_t threads, int64_t tasks, const std::function<void(int64_t task, int32_t worker)>& task,
              const std::function<void()>& first) {
    std::atomic<int64_t> next{0};
    auto work = [&task, &next, tasks](int32_t worker) {
        // Each fetch_add yields a distinct index, so no task runs twice; a worker stops at its
        // first index not below tasks.
        for (int64_t t; (t = next.fetch_add(1)) < tasks;) task(t, worker);
    };
    // With 8 threads and 3 tasks this is 3: two started threads plus the caller.
    int32_t used = static_cast<int32_t>(std::min<int64_t>(std::max(threads, 1), tasks));
    std::vector<std::thread> started;
    for (int32_t w = 1; w < used; w++) {
        try {
            started.emplace_back(work, w);
        } catch (...) {
            break;
        }
    }
    if (first) first();
    work(0);
    // The workers use next and task by reference, so they must end before this call returns.
    for (std::thread& t : started) t.join();
}
