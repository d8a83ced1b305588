// Mapped files and their guard against truncation. The SIGBUS handler is installed while at
// least one file is mapped and the previous action is put back when the last one is unmapped.
// The handler only reads the fixed slots of the mappings (each filled before its file is read
// and cleared after the last read) and makes system calls: for a fault inside a mapping it maps
// anonymous zero pages over the rest of it with MAP_FIXED, so the faulting read is repeated on a
// zero byte, and sets the slot's flag. A fault anywhere else gets the previous action back and
// happens again, as if no handler had been there.
#include "qev/datasets/mapped_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace qev {

namespace {

constexpr int kSlots = 64;

struct GuardSlot {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<int> shrank{0};
};

GuardSlot slots[kSlots];
const uintptr_t pageBytes = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));

std::mutex guardMutex;            // taken by mapFile and unmapFile, never by the handler
int slotsInUse = 0;
struct sigaction previousAction {};

void onBusError(int signalNumber, siginfo_t* info, void*) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (GuardSlot& s : slots) {
        const uintptr_t begin = s.begin.load(std::memory_order_relaxed);
        const uintptr_t end = s.end.load(std::memory_order_relaxed);
        if (info->si_code <= 0 || at < begin || at >= end) continue;
        const uintptr_t page = at & ~(pageBytes - 1);
        void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros == MAP_FAILED) break;
        s.shrank.store(1, std::memory_order_relaxed);
        return;
    }
    ::sigaction(signalNumber, &previousAction, nullptr);
    if (info->si_code <= 0) ::raise(signalNumber);   // sent by a process: delivered on return
}

int takeSlot(uintptr_t begin, uintptr_t end) {
    std::lock_guard<std::mutex> lock(guardMutex);
    for (int i = 0; i < kSlots; i++) {
        if (slots[i].end.load(std::memory_order_relaxed) != 0) continue;
        if (slotsInUse++ == 0) {
            struct sigaction action {};
            action.sa_sigaction = onBusError;
            action.sa_flags = SA_SIGINFO;
            sigemptyset(&action.sa_mask);
            ::sigaction(SIGBUS, &action, &previousAction);
        }
        slots[i].shrank.store(0, std::memory_order_relaxed);
        slots[i].begin.store(begin, std::memory_order_relaxed);
        slots[i].end.store(end, std::memory_order_release);
        return i;
    }
    return -1;
}

void releaseSlot(int i) {
    std::lock_guard<std::mutex> lock(guardMutex);
    slots[i].end.store(0, std::memory_order_relaxed);
    slots[i].begin.store(0, std::memory_order_release);
    if (--slotsInUse == 0) ::sigaction(SIGBUS, &previousAction, nullptr);
}

}  // namespace

bool mapFile(int fd, size_t size, MappedFile* file) {
    // Zero pages first, one more than the file needs, then the file over their start: the byte
    // after the file's end is zero whatever its size.
    const size_t filePages = (size + pageBytes - 1) & ~(pageBytes - 1);
    const size_t length = filePages + pageBytes;
    void* base = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return false;
    if (size > 0 && ::mmap(base, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
        ::munmap(base, length);
        return false;
    }
    const uintptr_t begin = reinterpret_cast<uintptr_t>(base);
    const int slot = takeSlot(begin, begin + filePages);
    if (slot < 0) {   // no guard to be had: the file is read instead
        ::munmap(base, length);
        return false;
    }
    file->bytes = static_cast<const char*>(base);
    file->size = size;
    file->length = length;
    file->slot = slot;
    return true;
}

bool mappedFileShrank(const MappedFile& file) {
    return file.slot >= 0 && slots[file.slot].shrank.load(std::memory_order_relaxed) != 0;
}

void unmapFile(MappedFile* file) {
    if (!file->bytes) return;
    // The slot first, so that a later mapping at the same place is never taken for this one.
    releaseSlot(file->slot);
    ::munmap(const_cast<char*>(file->bytes), file->length);
    *file = MappedFile{};
}

}  // namespace qev
