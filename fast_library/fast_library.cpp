// libtrainer-board-fast.so: preloaded by trainer-board-run into the dynamically linked programs it
// runs, it carries out PPWDATA, PPRDATA and PPRSTATUS on a claimed /dev/parportN in the program
// itself, through the board's channel, at the pace of memory (fast_library/fast_client.h). Every
// other ioctl, and each of those three that it cannot decide, is the system call as before,
// answered by the supervisor. A static program never loads it; a program that clears its
// environment runs its children without it; both take the supervisor's way for everything.
//
// munmap, mprotect and mremap pass through it too, so that a page an argument was found in
// without a fault is looked at afresh once a mapping has changed (a bad pointer gets EFAULT,
// never a crash).
//
// Nothing runs at load: the supervisor is asked for the shared view (the Hello ioctl) at the
// first of those requests on a descriptor of its range, and a process that never makes one never
// asks. No exceptions, no allocation, errno untouched but where a call fails.

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>

#include "fast_library/fast_client.h"

namespace {

using namespace fast;

enum Phase : int { NotAsked, Asking, Ready, Absent };

Client client;
std::atomic<int> phase{NotAsked};
// A page that a forked child finds zeroed (MADV_WIPEONFORK), holding this process's id for kcmp:
// a child, however it was made, looks its own id up once. Without it the id is asked each time.
std::atomic<int>* selfPage = nullptr;

long Syscall(long nr, long a, long b, long c) {
    return sim::channel::RawSyscall6(nr, a, b, c, 0, 0, 0);
}

int Self() {
    if (selfPage == nullptr) return static_cast<int>(Syscall(SYS_getpid, 0, 0, 0));
    int self = selfPage->load(std::memory_order_relaxed);
    if (self == 0) {
        self = static_cast<int>(Syscall(SYS_getpid, 0, 0, 0));
        selfPage->store(self, std::memory_order_relaxed);
    }
    return self;
}

void* Map(long bytes, int protection, int fd) {
    const long at = sim::channel::RawSyscall6(SYS_mmap, 0, bytes, protection, MAP_SHARED, fd, 0);
    return at < 0 && at > -4096 ? nullptr : reinterpret_cast<void*>(at);
}

// Asks the supervisor for the shared view and the channel, maps them and closes both
// descriptors. Under a supervisor without them (or none at all) nothing is mapped, for good.
bool AskForTheView() {
    fast::Hello hello{-1, -1};
    if (Syscall(SYS_ioctl, -1, static_cast<long>(HelloRequest), reinterpret_cast<long>(&hello)) !=
        0)
        return false;
    const State* state =
        static_cast<const State*>(Map(static_cast<long>(StateBytes), PROT_READ, hello.state));
    auto* channel = static_cast<sim::channel::Channel*>(
        Map(static_cast<long>(sim::channel::ChannelBytes), PROT_READ | PROT_WRITE, hello.channel));
    Syscall(SYS_close, hello.state, 0, 0);
    Syscall(SYS_close, hello.channel, 0, 0);
    if (state == nullptr || channel == nullptr || state->magic != Magic ||
        state->version != Version || !sim::channel::Valid(*channel)) {
        if (state != nullptr) Syscall(SYS_munmap, reinterpret_cast<long>(state), StateBytes, 0);
        if (channel != nullptr)
            Syscall(SYS_munmap, reinterpret_cast<long>(channel),
                    static_cast<long>(sim::channel::ChannelBytes), 0);
        return false;
    }
    const long page = sim::channel::RawSyscall6(SYS_mmap, 0, 4096, PROT_READ | PROT_WRITE,
                                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page > 0 || page < -4095) {
        if (Syscall(SYS_madvise, page, 4096, MADV_WIPEONFORK) == 0) {
            selfPage = reinterpret_cast<std::atomic<int>*>(page);
        } else {
            Syscall(SYS_munmap, page, 4096, 0);
        }
    }
    client.state = state;
    client.channel = channel;
    return true;
}

// Whether the shared view is there to use; the first caller asks for it, and any other thread
// meanwhile takes the system call.
bool Prepared() {
    int seen = phase.load(std::memory_order_acquire);
    if (seen == Ready) return true;
    if (seen != NotAsked || !phase.compare_exchange_strong(seen, Asking)) return false;
    const bool ready = AskForTheView();
    phase.store(ready ? Ready : Absent, std::memory_order_release);
    return ready;
}

// A mapping that changes may take a page known good away: the next argument there is looked at
// afresh. (An unmapping that the C library makes inside, as free() does, is not seen here.)
void Forget() {
    client.readable.store(0, std::memory_order_relaxed);
    client.writable.store(0, std::memory_order_relaxed);
}

long Result(long rc) {
    if (rc < 0 && rc > -4096) {
        errno = static_cast<int>(-rc);
        return -1;
    }
    return rc;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int munmap(void* at, std::size_t bytes) {
    Forget();
    return static_cast<int>(
        Result(Syscall(SYS_munmap, reinterpret_cast<long>(at), static_cast<long>(bytes), 0)));
}

extern "C" __attribute__((visibility("default"))) int mprotect(void* at, std::size_t bytes,
                                                               int protection) {
    Forget();
    return static_cast<int>(Result(
        Syscall(SYS_mprotect, reinterpret_cast<long>(at), static_cast<long>(bytes), protection)));
}

extern "C" __attribute__((visibility("default"))) void* mremap(void* at, std::size_t bytes,
                                                               std::size_t size, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    void* to = (flags & MREMAP_FIXED) != 0 ? va_arg(rest, void*) : nullptr;
    va_end(rest);
    Forget();
    const long rc =
        sim::channel::RawSyscall6(SYS_mremap, reinterpret_cast<long>(at), static_cast<long>(bytes),
                                  static_cast<long>(size), flags, reinterpret_cast<long>(to), 0);
    return Result(rc) == -1 ? MAP_FAILED : reinterpret_cast<void*>(rc);
}

extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list rest;
    va_start(rest, request);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    // The kernel takes the request's low 32 bits (a caller may have sign-extended an int).
    const unsigned long r = static_cast<unsigned int>(request);
    if (fd >= FirstServed && (r == PpWData || r == PpRData || r == PpRStatus) && Prepared()) {
        int result = 0;
        if (Serve(client, Self(), fd, r, argument, result)) {
            if (result == 0) return 0;
            errno = -result;
            return -1;
        }
    }
    return static_cast<int>(Result(
        Syscall(SYS_ioctl, fd, static_cast<long>(request), reinterpret_cast<long>(argument))));
}
