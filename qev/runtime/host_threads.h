// The threads of the host's own services (reading a CSV file, writing an output data set): how
// many they may use, and the one way they share out a piece of work.
#pragma once

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace qev {

// The threads a host service may use: the machine's cores, at most `most`.
inline unsigned hostThreads(unsigned most) { return std::max(1u, std::min(most, std::thread::hardware_concurrency())); }

// Runs work(0) .. work(count - 1), each in a thread of its own when there are several; a
// thread that cannot be started leaves its share to this one.
template <class Work>
void runInThreads(size_t count, Work work) {
    std::vector<std::thread> threads;
    std::vector<size_t> leftOver;
    for (size_t k = 1; k < count; k++) {
        try {
            threads.emplace_back(work, k);
        } catch (const std::system_error&) {
            leftOver.push_back(k);
        }
    }
    if (count > 0) work(0);
    for (size_t k : leftOver) work(k);
    for (std::thread& t : threads) t.join();
}

}  // namespace qev
