// The procedure's threads: how many its parallel passes may use, and the one way they share out
// a pass's tasks.
#pragma once

#include <cstdint>
#include <functional>

// The threads of the procedure's parallel passes: the system option THREADS=, at least 1.
int32_t moduleThreads();

// Runs task(t, worker) for every t in [0, tasks) on up to `threads` threads: worker 0 is the
// calling thread, 1 .. threads - 1 the others, and each task goes to the next free thread. A
// thread that cannot be started leaves its share to the others. Tasks must not call the host's
// logging or output routines, which belong to the calling thread. `first`, when given, is
// run by the calling thread before it takes tasks, while the other threads already take them.
void runTasks(int32_t threads, int64_t tasks, const std::function<void(int64_t task, int32_t worker)>& task,
              const std::function<void()>& first = nullptr);
