// Temporary files of the host's writers. The signal handler may only use async-signal-safe
// calls, so the paths are kept in fixed slots of static memory: a slot is filled before its
// flag is set and its flag is cleared before it is reused; the handler unlinks the paths of the
// set slots, restores the default action and raises the signal again.
#include "qev/temporaries/temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace qev {

namespace {

// Writes a file under a temporary name beside its target and then renames it into place, so a
// failed write leaves the old target as it was. A TemporaryFile carries path, slot and stream from
// createTemporaryFile through closeTemporaryFile to renameTemporaryFile or removeTemporaryFile,
// which release the slot. removeOnSignal reads the same slots once installTemporaryCleanup has
// run. Leftovers of processes that have ended are recognised by the process id in their names.
constexpr int kSlots = 256;
constexpr size_t kPathBytes = 4096;

char slotPaths[kSlots][kPathBytes];
volatile sig_atomic_t slotUsed[kSlots];

std::atomic<unsigned> temporaryCounter{0};

const char kMark[] = ".tmp-";

// The signal stays blocked while its handler runs, so the raised one is delivered on return and
// ends the process by the default action.
void removeOnSignal(int signalNumber) {
    const int saved = errno;
    for (int i = 0; i < kSlots; i++)
        if (slotUsed[i]) ::unlink(slotPaths[i]);
    errno = saved;
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

// The writer's process id of a temporary name (.NAME.tmp-PID-N), or 0 when the name is not one.
pid_t writerOf(const std::string& name) {
    if (name.size() < 2 || name[0] != '.') return 0;
    size_t mark = name.rfind(kMark);
    if (mark == std::string::npos || mark == 0) return 0;
    // sizeof counts the closing NUL, hence the minus one. In .a.tmp-123-4 the mark is at 2, the id
    // starts at 7 and the dash is at 10, which gives 123.
    size_t at = mark + sizeof kMark - 1;
    size_t dash = name.find('-', at);
    if (dash == std::string::npos || dash == at || dash + 1 == name.size()) return 0;
    for (size_t i = at; i < name.size(); i++)
        if (i != dash && (name[i] < '0' || name[i] > '9')) return 0;
    // Nine digits fit pid_t and keep stol from throwing.
    if (dash - at > 9) return 0;
    return static_cast<pid_t>(std::stol(name.substr(at, dash - at)));
}

// Signal 0 is not delivered, it just tests. EPERM means that the process exists under another
// user, so ESRCH alone counts as gone.
bool processExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

TemporaryFile reserveTemporary(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    TemporaryFile temporary;
    // The directory is the target's because rename cannot cross file systems. In process 123,
    // dir/a.txt first gives dir/.a.txt.tmp-123-0, the form writerOf reads back.
    temporary.path = directoryOf(target) + "/." + base + kMark + std::to_string(::getpid()) + "-" +
                     std::to_string(temporaryCounter++);
    temporary.slot = rememberTemporary(temporary.path);
    return temporary;
}

bool createTemporaryFile(const std::string& target, TemporaryFile* temporary) {
    // Remembered before it exists, so that no moment leaves it behind on a signal.
    *temporary = reserveTemporary(target);
    // O_EXCL refuses an existing name. There is then no descriptor, so the failure branch does not
    // unlink a file it did not create.
    int fd = ::open(temporary->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    temporary->file = fd < 0 ? nullptr : ::fdopen(fd, "w");
    if (!temporary->file) {
        const int saved = errno;
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temporary->path.c_str());
        }
        forgetTemporary(temporary->slot);
        *temporary = TemporaryFile{};
        errno = saved;
        return false;
    }
    return true;
}

bool closeTemporaryFile(TemporaryFile* temporary) {
    FILE* f = temporary->file;
    // Cleared so that a later removeTemporaryFile does not close the stream twice.
    temporary->file = nullptr;
    // fflush hands the buffer to the system before fsync sends it to disk; the other way round,
    // buffered text would miss the sync.
    bool ok = std::fflush(f) == 0 && !std::ferror(f) && ::fsync(::fileno(f)) == 0;
    int saved = errno;
    if (std::fclose(f) != 0 && ok) {
        saved = errno;
        ok = false;
    }
    errno = saved;
    return ok;
}

// After a failed write or close the temporary keeps its path and slot, and the caller has to
// remove it, as writeFileWhole does.
bool writeTemporaryFile(const std::string& target, const std::string& text, TemporaryFile* temporary) {
    if (!createTemporaryFile(target, temporary)) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), temporary->file) == text.size();
    const int saved = errno;
    const bool closed = closeTemporaryFile(temporary);
    if (!written) errno = saved;
    return written && closed;
}

bool renameTemporaryFile(TemporaryFile* temporary, const std::string& target) {
    if (std::rename(temporary->path.c_str(), target.c_str()) != 0) return false;
    forgetTemporary(temporary->slot);
    *temporary = TemporaryFile{};
    return true;
}

bool writeFileWhole(const std::string& target, const std::string& text) {
    TemporaryFile temporary;
    if (writeTemporaryFile(target, text, &temporary) && renameTemporaryFile(&temporary, target)) return true;
    // The cleanup may change errno, and the caller should see why the write or rename failed.
    const int saved = errno;
    removeTemporaryFile(&temporary);
    errno = saved;
    return false;
}

void removeTemporaryFile(TemporaryFile* temporary) {
    if (temporary->file) std::fclose(temporary->file);
    // Unlinked before the slot is released, so a signal in between still finds the path.
    if (!temporary->path.empty()) ::unlink(temporary->path.c_str());
    forgetTemporary(temporary->slot);
    *temporary = TemporaryFile{};
}

int rememberTemporary(const std::string& path) {
    // -1 means that the path is too long or the slots are full; the file can still be written, but
    // the signal handler will not remove it.
    if (path.size() >= kPathBytes) return -1;
    for (int i = 0; i < kSlots; i++) {
        if (slotUsed[i]) continue;
        std::memcpy(slotPaths[i], path.c_str(), path.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slotUsed[i] = 1;
        return i;
    }
    return -1;
}

void forgetTemporary(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    slotUsed[slot] = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void installTemporaryCleanup() {
    struct sigaction action {};
    action.sa_handler = removeOnSignal;
    // Each signal is held back while the handler serves the other, so the unlinking is not
    // interrupted by it.
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    for (int s : {SIGINT, SIGTERM}) {
        struct sigaction previous {};
        // A signal that the caller of qev ignores stays ignored.
        if (::sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &action, nullptr);
    }
}

void removeStrayTemporariesBeside(const std::string& path) {
    const std::string directory = directoryOf(path);
    DIR* d = ::opendir(directory.c_str());
    if (!d) return;
    const pid_t self = ::getpid();
    while (const dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        pid_t writer = writerOf(name);
        // 0 must not reach kill, where it would mean the caller's own process group.
        if (writer <= 0 || writer == self || processExists(writer)) continue;
        std::string stray = directory + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a symbolic link or directory with a matching name is
        // left alone.
        if (::lstat(stray.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(stray.c_str());
    }
    ::closedir(d);
}

}  // namespace qev
