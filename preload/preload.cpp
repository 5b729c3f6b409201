// libtrainer-port.so: preloaded into a program (trainer-board-run does it), it gives the program
// the simulated board of trainer-panel in place of the PC's parallel ports.
//
// - /dev/parport0, 1 and 2 open as LPT1, LPT2 and LPT3 (888, 956, 632), whichever of open,
//   open64, openat, openat64, __open_2, __open64_2, __openat_2, __openat64_2, fopen and fopen64
//   the program calls; their ioctl, read and write behave as Linux's ppdev over parport_pc does
//   (preload/ppdev_model.h). /dev/parport3 and up do not exist.
// - ioperm and iopl succeed without the kernel: the in, out, ins and outs instructions (8, 16 and
//   32 bits, rep too; preload/port_instruction.h) that then fault
//   (the kernel has granted nothing) are caught from SIGSEGV, carried out on the board and
//   resumed after the instruction. A port that ioperm did not grant faults as before; a fault
//   that is not such an instruction goes on to the program's own handler, or ends the program
//   as it would have.
// - /dev/port reads and writes at their offset as in and out instructions.
// An address that no port of the board decodes (port 0x80, the delay port, among them) takes
// writes nowhere and reads 255. With no board to talk to, the opens and ioperm fail with ENODEV
// after one line on stderr naming the fix.
//
// An emulated file is a memfd of its own: a real descriptor that the program can pass around
// and duplicate (dup, dup2, dup3, fcntl's F_DUPFD), recognised again by its inode. Stdio on a
// FILE from fopen of /dev/parportN reaches the descriptor's ioctls; its buffered fread and
// fwrite do not reach the port. A FILE of /dev/port is a stream whose reads, writes and seeks do.
// stat and fstat see the character devices, and /proc/sys/dev/parport lists the three ports
// (preload/proc_parport.h).

#include <asm/prctl.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/ioctl.h>
#include <linux/ppdev.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <bitset>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "port/registers.h"
#include "preload/board_link.h"
#include "preload/port_instruction.h"
#include "preload/port_registry.h"
#include "preload/ppdev_model.h"
#include "preload/proc_parport.h"
#include "sim/board_protocol.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace preload {
namespace {

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using FopenFn = FILE* (*)(const char*, const char*);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using ReadFn = ssize_t (*)(int, void*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using PreadFn = ssize_t (*)(int, void*, size_t, off_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using SigactionFn = int (*)(int, const struct sigaction*, struct sigaction*);

// A recursive lock that a child after fork can make anew: the parent's thread that held it at
// the fork does not exist in the child, so it could not be unlocked there.
class RecursiveLock {
  public:
    RecursiveLock() { Reset(); }
    void lock() { pthread_mutex_lock(&m_); }
    void unlock() { pthread_mutex_unlock(&m_); }
    void Reset() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&m_, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }

  private:
    pthread_mutex_t m_;
};

enum class Kind { Parport, DevPort };

struct Emulated {
    Kind kind;
    dev_t dev;
    ino_t ino;
    int access;  // O_RDONLY, O_WRONLY or O_RDWR
    bool nonBlocking;
    std::shared_ptr<PpdevFile> file;  // for a parport; shared by duplicated descriptors
};

constexpr int PortCount = 3;

struct State {
    BoardLink link;
    LockFileRegistry registry{sim::protocol::SocketFolder()};
    PpdevPort ports[PortCount];
    // Guards files and the models; recursive, so that a signal handler of the program that
    // touches a port file while the program itself is in one cannot deadlock.
    RecursiveLock mutex;
    std::map<int, Emulated> files;
    // Which descriptors may be ours, read without the mutex: a program's write() to its own
    // files (from a signal handler, say) never waits for the board.
    static constexpr int MarkedFds = 1024;
    std::atomic<std::uint64_t> marked[MarkedFds / 64] = {};
    std::atomic<int> highFiles{0};  // emulated descriptors at or above MarkedFds

    void Mark(int fd, bool ours) {
        if (fd >= MarkedFds) {
            highFiles += ours ? 1 : -1;
            return;
        }
        const std::uint64_t bit = std::uint64_t{1} << (fd % 64);
        if (ours) {
            marked[fd / 64] |= bit;
        } else {
            marked[fd / 64] &= ~bit;
        }
    }
    bool MaybeOurs(int fd) const {
        if (fd < 0) return false;
        if (fd >= MarkedFds) return highFiles.load() > 0;
        return (marked[fd / 64].load() >> (fd % 64)) & 1u;
    }
    // Direct I/O: the ports that ioperm granted, and iopl's level.
    std::bitset<65536> granted;
    int ioplLevel = 0;
    bool faultsCaught = false;
    struct sigaction programsAction {};  // the program's own SIGSEGV action, while ours is set

    State() {
        for (int i = 0; i < PortCount; ++i) {
            ports[i].base = static_cast<std::uint16_t>(port::Bases[i]);
            ports[i].registry = &registry;
        }
        // A fork while another thread is in the middle of an access must not leave the child
        // with the mutex held; the child makes a connection of its own.
        pthread_atfork([] { Get().mutex.lock(); }, [] { Get().mutex.unlock(); },
                       [] {
                           Get().mutex.Reset();
                           Get().link.ForgetConnection();
                       });
    }
    static State& Get() {
        static State* state = new State;  // never destroyed: atexit handlers may still do I/O
        return *state;
    }
};

// Which emulated device a path names: 0-2 a parport, -1 none of ours, -2 /dev/port, -3 a
// parport that does not exist.
int Device(const char* path) {
    if (path == nullptr) return -1;
    if (std::strcmp(path, "/dev/port") == 0) return -2;
    constexpr const char prefix[] = "/dev/parport";
    if (std::strncmp(path, prefix, sizeof prefix - 1) != 0) return -1;
    const char* n = path + sizeof prefix - 1;
    if (*n < '0' || *n > '9') return -1;
    int number = 0;
    for (; *n >= '0' && *n <= '9'; ++n) {
        number = number * 10 + (*n - '0');
        if (number > 1000) break;
    }
    if (*n != '\0') return -1;
    return number < PortCount ? number : -3;
}

// The kernel's own answers, past this library's wrappers.
int RealFstat(int fd, struct stat* st) {
    return static_cast<int>(syscall(SYS_fstat, fd, st));
}
off_t RealLseek(int fd, off_t offset, int whence) {
    return static_cast<off_t>(syscall(SYS_lseek, fd, offset, whence));
}

void ForgetEpoll(int fd);

// Forgets a descriptor; the last descriptor of an open port file closes it, as the kernel
// releases a file when its last descriptor goes.
void Forget(State& s, int fd) {
    auto it = s.files.find(fd);
    if (it == s.files.end()) return;
    if (it->second.file && it->second.file.use_count() == 1) it->second.file->Close();
    s.files.erase(it);
    ForgetEpoll(fd);
    s.Mark(fd, false);
}

int OpenEmulated(int device, int flags) {
    if (device == -3) {
        errno = ENOENT;
        return -1;
    }
    State& s = State::Get();
    if (!s.link.Ready()) {
        errno = ENODEV;
        return -1;
    }
    const int fd = memfd_create(device >= 0 ? "trainer-parport" : "trainer-port",
                                (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
    if (fd < 0) return -1;
    // The file's O_NONBLOCK, which write() asks the file for (a memfd starts without it).
    if (flags & O_NONBLOCK) syscall(SYS_fcntl, fd, F_SETFL, O_NONBLOCK);
    if (device == -2) {
        // /dev/port's bytes as they are at the open, for whatever reads the file past this
        // library (a stream that freopen made, say); read() and fopen's stream read the ports
        // live. Absent ports read 255.
        static std::uint8_t bytes[65536];
        std::memset(bytes, 0xFF, sizeof bytes);
        for (const auto base : port::Bases) {
            for (int offset = 0; offset < 3; ++offset) {
                const auto address = static_cast<std::uint16_t>(base + offset);
                bytes[address] = s.link.In(address);
            }
        }
        syscall(SYS_pwrite64, fd, bytes, sizeof bytes, 0);
    }
    struct stat st {};
    RealFstat(fd, &st);
    Emulated e{device >= 0 ? Kind::Parport : Kind::DevPort,
               st.st_dev,
               st.st_ino,
               flags & O_ACCMODE,
               (flags & O_NONBLOCK) != 0,
               nullptr};
    const std::lock_guard lock(s.mutex);
    if (device >= 0) e.file = std::make_shared<PpdevFile>(s.link, s.ports[device]);
    Forget(s, fd);
    s.files.emplace(fd, e);
    s.Mark(fd, true);
    return fd;
}

// The emulated file behind a descriptor, checked by its inode: a descriptor that the program
// closed behind our back (through fclose, say) and reused for something else is not ours.
Emulated* Find(int fd) {
    State& s = State::Get();
    auto it = s.files.find(fd);
    if (it == s.files.end()) return nullptr;
    struct stat st {};
    if (RealFstat(fd, &st) != 0 || st.st_ino != it->second.ino || st.st_dev != it->second.dev) {
        Forget(s, fd);
        return nullptr;
    }
    return &it->second;
}

int ModeArgument(int flags, va_list& arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(arguments, int) : 0;
}

// ---- /proc/sys/dev/parport ----

// The tree of the three ports' files, built once per board folder beside the board's socket,
// where the paths below /proc/sys/dev/parport lead while there is a board.
std::string ProcMirror() {
    return sim::protocol::SocketFolder() + "/proc-parport";
}

bool MakeProcMirror() {
    static std::atomic<bool> made{false};
    if (made.load()) return true;
    const std::string mirror = ProcMirror();
    struct stat st {};
    if (::stat(mirror.c_str(), &st) == 0) return made = true;
    // Built aside and put in place whole, so that another process never sees half of it.
    std::string aside = mirror + "-XXXXXX";
    if (mkdtemp(aside.data()) == nullptr) return false;
    ::chmod(aside.c_str(), 0755);
    const bool written = WriteProcParportTree(aside);
    if (written && ::rename(aside.c_str(), mirror.c_str()) == 0) return made = true;
    const std::vector<ProcEntry> tree = ProcParportTree();
    for (auto e = tree.rbegin(); e != tree.rend(); ++e) {
        const std::string path = aside + "/" + e->path;
        if (!e->path.empty() && e->path.back() == '/') {
            ::rmdir(path.c_str());
        } else {
            ::unlink(path.c_str());
        }
    }
    ::rmdir(aside.c_str());
    return made = (::stat(mirror.c_str(), &st) == 0);
}

// Where a path leads: a path below /proc/sys/dev/parport to the same file of the tree while a
// board answers; every other path to itself. `keep` holds the new path.
const char* Route(const char* path, std::string& keep) {
    const char* below = BelowProcParport(path);
    if (below == nullptr || !State::Get().link.Ready() || !MakeProcMirror()) return path;
    keep = ProcMirror() + (*below ? "/" : "") + below;
    return keep.c_str();
}

// ---- direct I/O ----

// The delay port 0x80 that inb_p and outb_p touch after each access is taken as granted with
// any other port: a program written for the real port rarely asks for it, and on the board it
// is absent anyway.
constexpr std::uint16_t DelayPort = 0x80;

bool Permitted(const State& s, std::uint16_t address) {
    return s.ioplLevel == 3 || s.granted.test(address) || address == DelayPort;
}

// The machine that the port instructions run on: the board, the ports that were granted and
// the program's own memory.
struct FaultMachine {
    State& s;
    bool Permitted(std::uint16_t address) const { return preload::Permitted(s, address); }
    std::uint8_t In(std::uint16_t address) { return s.link.In(address); }
    void Out(std::uint16_t address, std::uint8_t value) { s.link.Out(address, value); }
    static bool Load(std::uint64_t address, std::uint8_t* bytes, int count) {
        std::memcpy(bytes, reinterpret_cast<const void*>(address), static_cast<size_t>(count));
        return true;
    }
    static bool Store(std::uint64_t address, const std::uint8_t* bytes, int count) {
        std::memcpy(reinterpret_cast<void*>(address), bytes, static_cast<size_t>(count));
        return true;
    }
};

// Carries out the in, out, ins or outs instruction at the faulting address
// (preload/port_instruction.h). False for any other instruction or a port that was not granted.
bool PerformPortInstruction(ucontext_t* context) {
    greg_t* g = context->uc_mcontext.gregs;
    const auto* ip = reinterpret_cast<const std::uint8_t*>(g[REG_RIP]);
    const port_instruction::Decoded d = port_instruction::Decode(ip, port_instruction::MaxLength);
    if (d.length == 0) return false;
    port_instruction::Registers r;
    r.rax = static_cast<std::uint64_t>(g[REG_RAX]);
    r.rcx = static_cast<std::uint64_t>(g[REG_RCX]);
    r.rdx = static_cast<std::uint64_t>(g[REG_RDX]);
    r.rsi = static_cast<std::uint64_t>(g[REG_RSI]);
    r.rdi = static_cast<std::uint64_t>(g[REG_RDI]);
    r.rip = static_cast<std::uint64_t>(g[REG_RIP]);
    r.rflags = static_cast<std::uint64_t>(g[REG_EFL]);
    if (d.segment == port_instruction::Segment::Fs) syscall(SYS_arch_prctl, ARCH_GET_FS, &r.fsBase);
    if (d.segment == port_instruction::Segment::Gs) syscall(SYS_arch_prctl, ARCH_GET_GS, &r.gsBase);
    FaultMachine machine{State::Get()};
    const port_instruction::Outcome outcome = port_instruction::Execute(d, r, machine);
    if (outcome != port_instruction::Outcome::Done && outcome != port_instruction::Outcome::Again)
        return false;
    g[REG_RAX] = static_cast<greg_t>(r.rax);
    g[REG_RCX] = static_cast<greg_t>(r.rcx);
    g[REG_RSI] = static_cast<greg_t>(r.rsi);
    g[REG_RDI] = static_cast<greg_t>(r.rdi);
    g[REG_RIP] = static_cast<greg_t>(r.rip);
    return true;
}

void OnFault(int signal, siginfo_t* info, void* context) {
    const int saved = errno;
    if (info->si_code == SI_KERNEL && PerformPortInstruction(static_cast<ucontext_t*>(context))) {
        errno = saved;
        return;
    }
    errno = saved;
    // Not ours: what the program would have had.
    State& s = State::Get();
    const struct sigaction& theirs = s.programsAction;
    if (theirs.sa_flags & SA_SIGINFO) {
        theirs.sa_sigaction(signal, info, context);
    } else if (theirs.sa_handler != SIG_DFL && theirs.sa_handler != SIG_IGN) {
        theirs.sa_handler(signal);
    } else {
        // The default action: the instruction faults again when resumed, and the program ends.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        static const auto real = Next<SigactionFn>("sigaction");
        real(SIGSEGV, &fallback, nullptr);
    }
}

void CatchPortFaults(State& s) {
    if (s.faultsCaught) return;
    static const auto real = Next<SigactionFn>("sigaction");
    struct sigaction ours {};
    ours.sa_sigaction = OnFault;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&ours.sa_mask);
    real(SIGSEGV, &ours, &s.programsAction);
    s.faultsCaught = true;
}

bool NoBoard() {
    if (State::Get().link.Ready()) return false;
    errno = ENODEV;
    return true;
}

}  // namespace
}  // namespace preload

using namespace preload;

// ---- opening ----

EXPORT int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int mode = ModeArgument(flags, arguments);
    va_end(arguments);
    const int device = Device(path);
    if (device != -1) return OpenEmulated(device, flags);
    std::string keep;
    static const auto real = Next<OpenFn>("open");
    return real(Route(path, keep), flags, mode);
}

EXPORT int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int mode = ModeArgument(flags, arguments);
    va_end(arguments);
    const int device = Device(path);
    if (device != -1) return OpenEmulated(device, flags);
    std::string keep;
    static const auto real = Next<OpenFn>("open64");
    return real(Route(path, keep), flags, mode);
}

EXPORT int openat(int dir, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int mode = ModeArgument(flags, arguments);
    va_end(arguments);
    const int device = Device(path);
    if (device != -1) return OpenEmulated(device, flags);
    std::string keep;
    static const auto real = Next<OpenAtFn>("openat");
    return real(dir, Route(path, keep), flags, mode);
}

EXPORT int openat64(int dir, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int mode = ModeArgument(flags, arguments);
    va_end(arguments);
    const int device = Device(path);
    if (device != -1) return OpenEmulated(device, flags);
    std::string keep;
    static const auto real = Next<OpenAtFn>("openat64");
    return real(dir, Route(path, keep), flags, mode);
}

// The checked forms that _FORTIFY_SOURCE builds call.
EXPORT int __open_2(const char* path, int flags) {
    const int device = Device(path);
    if (device != -1) return OpenEmulated(device, flags);
    std::string keep;
    static const auto real = Next<int (*)(const char*, int)>("__open_2");
    return real(Route(path, keep), flags);
}

EXPORT int __open64_2(const char* path, int flags) {
    const int device = Device(path);
    if (device != -1) return OpenEmulated(device, flags);
    std::string keep;
    static const auto real = Next<int (*)(const char*, int)>("__open64_2");
    return real(Route(path, keep), flags);
}

EXPORT int __openat_2(int dir, const char* path, int flags) {
    const int device = Device(path);
    if (device != -1) return OpenEmulated(device, flags);
    std::string keep;
    static const auto real = Next<int (*)(int, const char*, int)>("__openat_2");
    return real(dir, Route(path, keep), flags);
}

EXPORT int __openat64_2(int dir, const char* path, int flags) {
    const int device = Device(path);
    if (device != -1) return OpenEmulated(device, flags);
    std::string keep;
    static const auto real = Next<int (*)(int, const char*, int)>("__openat64_2");
    return real(dir, Route(path, keep), flags);
}

namespace {
// /dev/port as a stream: its reads, writes and seeks reach the ports (a stream on the memfd
// itself would read the empty file), and fileno() gives its descriptor, as the kernel's file.
ssize_t PortBytes(State& s, int fd, std::uint8_t* bytes, size_t count, off_t offset, bool write,
                  bool advance);
std::map<FILE*, int>& StreamDescriptors() {
    static auto* streams = new std::map<FILE*, int>;
    return *streams;
}
ssize_t StreamRead(void* cookie, char* buffer, size_t size) {
    State& s = State::Get();
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
    const std::lock_guard lock(s.mutex);
    return PortBytes(s, fd, reinterpret_cast<std::uint8_t*>(buffer), size,
                     RealLseek(fd, 0, SEEK_CUR), false, true);
}
ssize_t StreamWrite(void* cookie, const char* buffer, size_t size) {
    State& s = State::Get();
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
    const std::lock_guard lock(s.mutex);
    return PortBytes(s, fd, reinterpret_cast<std::uint8_t*>(const_cast<char*>(buffer)), size,
                     RealLseek(fd, 0, SEEK_CUR), true, true);
}
int StreamSeek(void* cookie, off64_t* offset, int whence) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
    if (whence == SEEK_END) {
        errno = EINVAL;
        return -1;
    }
    const off_t at = RealLseek(fd, *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}
int StreamClose(void* cookie) {
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
    {
        State& s = State::Get();
        const std::lock_guard lock(s.mutex);
        std::erase_if(StreamDescriptors(), [fd](const auto& entry) { return entry.second == fd; });
    }
    return close(fd);
}
FILE* DevPortStream(int fd, const char* mode) {
    const cookie_io_functions_t functions{StreamRead, StreamWrite, StreamSeek, StreamClose};
    FILE* file = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), mode, functions);
    if (file != nullptr) {
        State& s = State::Get();
        const std::lock_guard lock(s.mutex);
        StreamDescriptors()[file] = fd;
    }
    return file;
}

// fopen's mode string as open's flags.
int FopenFlags(const char* mode) {
    if (mode == nullptr) return -1;
    int flags = 0;
    switch (mode[0]) {
        case 'r':
            flags = O_RDONLY;
            break;
        case 'w':
            flags = O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = O_WRONLY | O_CREAT | O_APPEND;
            break;
        default:
            return -1;
    }
    for (const char* m = mode + 1; *m && *m != ','; ++m) {
        if (*m == '+') flags = (flags & ~O_ACCMODE) | O_RDWR;
        if (*m == 'e') flags |= O_CLOEXEC;
    }
    return flags;
}

FILE* FopenEmulated(int device, const char* mode) {
    const int flags = FopenFlags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = OpenEmulated(device, flags);
    if (fd < 0) return nullptr;
    FILE* file = device == -2 ? DevPortStream(fd, mode) : fdopen(fd, mode);
    if (file == nullptr) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    setvbuf(file, nullptr, _IONBF, 0);  // each byte reaches the port as the program writes it
    return file;
}
}  // namespace

EXPORT FILE* fopen(const char* path, const char* mode) {
    const int device = Device(path);
    if (device != -1) return FopenEmulated(device, mode);
    std::string keep;
    static const auto real = Next<FopenFn>("fopen");
    return real(Route(path, keep), mode);
}

EXPORT FILE* fopen64(const char* path, const char* mode) {
    const int device = Device(path);
    if (device != -1) return FopenEmulated(device, mode);
    std::string keep;
    static const auto real = Next<FopenFn>("fopen64");
    return real(Route(path, keep), mode);
}

// freopen of a port file: the emulated file takes the stream's descriptor, and the stream
// starts again at its beginning.
namespace {
FILE* Freopen(const char* path, const char* mode, FILE* stream, int device) {
    const int flags = FopenFlags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = OpenEmulated(device, flags);
    if (fd < 0) return nullptr;
    fflush(stream);
    const int target = fileno(stream);
    if (target < 0 || dup2(fd, target) < 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    close(fd);
    clearerr(stream);
    fseeko(stream, 0, SEEK_SET);
    static_cast<void>(path);
    return stream;
}
}  // namespace

EXPORT FILE* freopen(const char* path, const char* mode, FILE* stream) {
    const int device = Device(path);
    if (device >= -3 && device != -1) return Freopen(path, mode, stream, device);
    std::string keep;
    static const auto real = Next<FILE* (*)(const char*, const char*, FILE*)>("freopen");
    return real(path == nullptr ? nullptr : Route(path, keep), mode, stream);
}

EXPORT FILE* freopen64(const char* path, const char* mode, FILE* stream) {
    const int device = Device(path);
    if (device >= -3 && device != -1) return Freopen(path, mode, stream, device);
    std::string keep;
    static const auto real = Next<FILE* (*)(const char*, const char*, FILE*)>("freopen64");
    return real(path == nullptr ? nullptr : Route(path, keep), mode, stream);
}

EXPORT int close(int fd) {
    State& s = State::Get();
    if (s.MaybeOurs(fd)) {
        const std::lock_guard lock(s.mutex);
        Forget(s, fd);
    }
    static const auto real = Next<CloseFn>("close");
    return real(fd);
}

// ---- duplicated descriptors share their file ----

namespace {
// After the kernel has made `copy` a duplicate of `fd` (and closed what `copy` was before).
int Duplicated(int fd, int copy) {
    if (copy < 0) return copy;
    const int saved = errno;
    State& s = State::Get();
    if (s.MaybeOurs(copy) || s.MaybeOurs(fd)) {
        const std::lock_guard lock(s.mutex);
        if (copy != fd) Forget(s, copy);
        if (Emulated* e = Find(fd)) {
            const Emulated twin = *e;
            s.files.emplace(copy, twin);
            s.Mark(copy, true);
        }
    }
    errno = saved;
    return copy;
}
}  // namespace

EXPORT int dup(int fd) {
    static const auto real = Next<int (*)(int)>("dup");
    return Duplicated(fd, real(fd));
}

EXPORT int dup2(int fd, int copy) {
    static const auto real = Next<int (*)(int, int)>("dup2");
    return Duplicated(fd, real(fd, copy));
}

EXPORT int dup3(int fd, int copy, int flags) {
    static const auto real = Next<int (*)(int, int, int)>("dup3");
    return Duplicated(fd, real(fd, copy, flags));
}

// fcntl's F_DUPFD and F_DUPFD_CLOEXEC (Python's os.dup uses the latter); every other command
// passes through with its argument.
EXPORT int fcntl(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    static const auto real = Next<int (*)(int, int, ...)>("fcntl");
    const int rc = real(fd, command, argument);
    return (command == F_DUPFD || command == F_DUPFD_CLOEXEC) ? Duplicated(fd, rc) : rc;
}

EXPORT int fcntl64(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    using FcntlFn = int (*)(int, int, ...);
    static const auto real =
        Next<FcntlFn>("fcntl64") ? Next<FcntlFn>("fcntl64") : Next<FcntlFn>("fcntl");
    const int rc = real(fd, command, argument);
    return (command == F_DUPFD || command == F_DUPFD_CLOEXEC) ? Duplicated(fd, rc) : rc;
}

// ---- the ppdev requests ----

EXPORT int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    State& s = State::Get();
    if (s.MaybeOurs(fd)) {
        std::unique_lock lock(s.mutex);
        Emulated* e = Find(fd);
        // The requests that the kernel answers for every file, before any driver.
        const bool generic =
            request == FIOCLEX || request == FIONCLEX || request == FIONBIO || request == FIOASYNC;
        if (e != nullptr && !generic) {
            int rc = -ENOTTY;
            if (e->kind == Kind::Parport) {
                rc = (_IOC_SIZE(request) != 0 && argument == nullptr)
                         ? -EFAULT
                         : e->file->Ioctl(request, argument);
            }
            if (rc < 0) {
                errno = -rc;
                return -1;
            }
            return rc;
        }
    }
    static const auto real = Next<IoctlFn>("ioctl");
    return real(fd, request, argument);
}

// ---- read and write ----

namespace {

// /dev/port: one in or out per byte from the offset, up to the end of the I/O space.
ssize_t PortBytes(State& s, int fd, std::uint8_t* bytes, size_t count, off_t offset, bool write,
                  bool advance) {
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    size_t done = 0;
    for (; done < count && offset + static_cast<off_t>(done) < 65536; ++done) {
        const auto address = static_cast<std::uint16_t>(offset + static_cast<off_t>(done));
        if (write) {
            s.link.Out(address, bytes[done]);
        } else {
            bytes[done] = s.link.In(address);
        }
    }
    if (advance) RealLseek(fd, offset + static_cast<off_t>(done), SEEK_SET);
    return static_cast<ssize_t>(done);
}

// O_NONBLOCK as the file has it now (fcntl's F_SETFL and FIONBIO change it).
bool NonBlocking(int fd) {
    return (syscall(SYS_fcntl, fd, F_GETFL) & O_NONBLOCK) != 0;
}

// The access rules of the file's open mode, as the kernel checks them before the driver.
bool Allowed(const Emulated& e, bool write) {
    if (e.access == O_RDWR || e.access == (write ? O_WRONLY : O_RDONLY)) return true;
    errno = EBADF;
    return false;
}

ssize_t Result(long rc) {
    if (rc < 0) {
        errno = static_cast<int>(-rc);
        return -1;
    }
    return rc;
}

}  // namespace

EXPORT ssize_t read(int fd, void* buffer, size_t count) {
    State& s = State::Get();
    if (s.MaybeOurs(fd)) {
        std::unique_lock lock(s.mutex);
        if (Emulated* e = Find(fd)) {
            if (!Allowed(*e, false)) return -1;
            auto* bytes = static_cast<std::uint8_t*>(buffer);
            if (e->kind == Kind::DevPort)
                return PortBytes(s, fd, bytes, count, RealLseek(fd, 0, SEEK_CUR), false, true);
            return Result(e->file->Read(bytes, count));
        }
    }
    static const auto real = Next<ReadFn>("read");
    return real(fd, buffer, count);
}

EXPORT ssize_t write(int fd, const void* buffer, size_t count) {
    State& s = State::Get();
    if (s.MaybeOurs(fd)) {
        std::unique_lock lock(s.mutex);
        if (Emulated* e = Find(fd)) {
            if (!Allowed(*e, true)) return -1;
            auto* bytes = static_cast<std::uint8_t*>(const_cast<void*>(buffer));
            if (e->kind == Kind::DevPort)
                return PortBytes(s, fd, bytes, count, RealLseek(fd, 0, SEEK_CUR), true, true);
            return Result(e->file->Write(bytes, count, NonBlocking(fd)));
        }
    }
    static const auto real = Next<WriteFn>("write");
    return real(fd, buffer, count);
}

namespace {
ssize_t Pread(int fd, void* buffer, size_t count, off_t offset, bool& ours) {
    State& s = State::Get();
    ours = false;
    if (!s.MaybeOurs(fd)) return 0;
    std::unique_lock lock(s.mutex);
    Emulated* e = Find(fd);
    if (e == nullptr) return 0;
    ours = true;
    if (!Allowed(*e, false)) return -1;
    // ppdev ignores the offset: a pread is a read.
    if (e->kind == Kind::Parport)
        return Result(e->file->Read(static_cast<std::uint8_t*>(buffer), count));
    return PortBytes(s, fd, static_cast<std::uint8_t*>(buffer), count, offset, false, false);
}
ssize_t Pwrite(int fd, const void* buffer, size_t count, off_t offset, bool& ours) {
    State& s = State::Get();
    ours = false;
    if (!s.MaybeOurs(fd)) return 0;
    std::unique_lock lock(s.mutex);
    Emulated* e = Find(fd);
    if (e == nullptr) return 0;
    ours = true;
    if (!Allowed(*e, true)) return -1;
    if (e->kind == Kind::Parport) {
        return Result(
            e->file->Write(static_cast<const std::uint8_t*>(buffer), count, NonBlocking(fd)));
    }
    return PortBytes(s, fd, static_cast<std::uint8_t*>(const_cast<void*>(buffer)), count, offset,
                     true, false);
}
}  // namespace

EXPORT ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    bool ours = false;
    const ssize_t n = Pread(fd, buffer, count, offset, ours);
    if (ours) return n;
    static const auto real = Next<PreadFn>("pread");
    return real(fd, buffer, count, offset);
}

EXPORT ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
    bool ours = false;
    const ssize_t n = Pread(fd, buffer, count, offset, ours);
    if (ours) return n;
    static const auto real = Next<PreadFn>("pread64");
    return real(fd, buffer, count, offset);
}

EXPORT ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    bool ours = false;
    const ssize_t n = Pwrite(fd, buffer, count, offset, ours);
    if (ours) return n;
    static const auto real = Next<PwriteFn>("pwrite");
    return real(fd, buffer, count, offset);
}

EXPORT ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
    bool ours = false;
    const ssize_t n = Pwrite(fd, buffer, count, offset, ours);
    if (ours) return n;
    static const auto real = Next<PwriteFn>("pwrite64");
    return real(fd, buffer, count, offset);
}

// ---- direct I/O ----

EXPORT int ioperm(unsigned long from, unsigned long count, int on) {
    if (count == 0 || from + count <= from || from + count > 65536) {
        errno = EINVAL;
        return -1;
    }
    State& s = State::Get();
    if (on && NoBoard()) return -1;
    const std::lock_guard lock(s.mutex);
    for (unsigned long a = from; a < from + count; ++a) s.granted.set(a, on != 0);
    if (on) CatchPortFaults(s);
    return 0;
}

EXPORT int iopl(int level) {
    if (level < 0 || level > 3) {
        errno = EINVAL;
        return -1;
    }
    State& s = State::Get();
    if (level > 0 && NoBoard()) return -1;
    const std::lock_guard lock(s.mutex);
    s.ioplLevel = level;
    if (level > 0) CatchPortFaults(s);
    return 0;
}

// While the port faults are ours, the program's own SIGSEGV action is kept aside and called for
// every other fault.
EXPORT int sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
    static const auto real = Next<SigactionFn>("sigaction");
    State& s = State::Get();
    if (signal != SIGSEGV || !s.faultsCaught) return real(signal, action, old);
    if (old) *old = s.programsAction;
    if (action) s.programsAction = *action;
    return 0;
}

EXPORT sighandler_t signal(int number, sighandler_t handler) {
    State& s = State::Get();
    if (number != SIGSEGV || !s.faultsCaught) {
        static const auto real = Next<sighandler_t (*)(int, sighandler_t)>("signal");
        return real(number, handler);
    }
    const sighandler_t previous =
        (s.programsAction.sa_flags & SA_SIGINFO) ? SIG_DFL : s.programsAction.sa_handler;
    s.programsAction = {};
    s.programsAction.sa_handler = handler;
    s.programsAction.sa_flags = SA_RESTART;
    return previous;
}

// ---- what stat, lseek and poll see ----

namespace {

// The stat facts of one of our device paths: true with `rc` set when the path is ours.
bool DeviceStat(const char* path, struct stat* st, int& rc) {
    const int device = Device(path);
    if (device == -1 || !State::Get().link.Ready()) return false;
    if (device == -3) {
        errno = ENOENT;
        rc = -1;
        return true;
    }
    // The node's other facts (the device folder's file system, its times) as /dev/null has them.
    *st = {};
    syscall(SYS_newfstatat, AT_FDCWD, "/dev/null", st, 0);
    st->st_ino = static_cast<ino_t>(0x7270000 + device + 3);  // one of its own for each node
    if (device >= 0) {
        ParportStat(device, *st);
    } else {
        DevPortStat(*st);
    }
    rc = 0;
    return true;
}

// fstat of a descriptor: the memfd's own facts, with the device's type, number and owner.
bool DescriptorStat(int fd, struct stat* st, int& rc) {
    State& s = State::Get();
    if (!s.MaybeOurs(fd)) return false;
    const std::lock_guard lock(s.mutex);
    Emulated* e = Find(fd);
    if (e == nullptr) return false;
    rc = RealFstat(fd, st);
    if (rc != 0) return true;
    if (e->kind == Kind::Parport) {
        for (int i = 0; i < PortCount; ++i)
            if (&s.ports[i] == &e->file->Port()) ParportStat(i, *st);
    } else {
        DevPortStat(*st);
    }
    return true;
}

template <typename Real>
int PathStat(const char* path, struct stat* st, const char* name, Real call) {
    int rc = 0;
    if (DeviceStat(path, st, rc)) return rc;
    std::string keep;
    static_cast<void>(name);
    return call(Route(path, keep));
}

}  // namespace

#define TRAINER_PATH_STAT(NAME, STRUCT)                                             \
    EXPORT int NAME(const char* path, struct STRUCT* st) {                          \
        static const auto real = Next<int (*)(const char*, struct STRUCT*)>(#NAME); \
        return PathStat(path, reinterpret_cast<struct stat*>(st), #NAME,            \
                        [&](const char* p) { return real(p, st); });                \
    }
TRAINER_PATH_STAT(stat, stat)
TRAINER_PATH_STAT(stat64, stat64)
TRAINER_PATH_STAT(lstat, stat)
TRAINER_PATH_STAT(lstat64, stat64)

#define TRAINER_VERSION_STAT(NAME, STRUCT)                                               \
    EXPORT int NAME(int version, const char* path, struct STRUCT* st) {                  \
        static const auto real = Next<int (*)(int, const char*, struct STRUCT*)>(#NAME); \
        return PathStat(path, reinterpret_cast<struct stat*>(st), #NAME,                 \
                        [&](const char* p) { return real(version, p, st); });            \
    }
TRAINER_VERSION_STAT(__xstat, stat)
TRAINER_VERSION_STAT(__xstat64, stat64)
TRAINER_VERSION_STAT(__lxstat, stat)
TRAINER_VERSION_STAT(__lxstat64, stat64)

#define TRAINER_AT_STAT(NAME, STRUCT)                                                         \
    EXPORT int NAME(int dir, const char* path, struct STRUCT* st, int flags) {                \
        static const auto real = Next<int (*)(int, const char*, struct STRUCT*, int)>(#NAME); \
        if ((flags & AT_EMPTY_PATH) && path[0] == '\0') {                                     \
            int rc = 0;                                                                       \
            if (DescriptorStat(dir, reinterpret_cast<struct stat*>(st), rc)) return rc;       \
        }                                                                                     \
        return PathStat(path, reinterpret_cast<struct stat*>(st), #NAME,                      \
                        [&](const char* p) { return real(dir, p, st, flags); });              \
    }
TRAINER_AT_STAT(fstatat, stat)
TRAINER_AT_STAT(fstatat64, stat64)

#define TRAINER_FD_STAT(NAME, STRUCT)                                              \
    EXPORT int NAME(int fd, struct STRUCT* st) {                                   \
        int rc = 0;                                                                \
        if (DescriptorStat(fd, reinterpret_cast<struct stat*>(st), rc)) return rc; \
        static const auto real = Next<int (*)(int, struct STRUCT*)>(#NAME);        \
        return real(fd, st);                                                       \
    }
TRAINER_FD_STAT(fstat, stat)
TRAINER_FD_STAT(fstat64, stat64)

EXPORT int __fxstat(int version, int fd, struct stat* st) {
    int rc = 0;
    if (DescriptorStat(fd, st, rc)) return rc;
    static const auto real = Next<int (*)(int, int, struct stat*)>("__fxstat");
    return real(version, fd, st);
}

EXPORT int __fxstat64(int version, int fd, struct stat64* st) {
    int rc = 0;
    if (DescriptorStat(fd, reinterpret_cast<struct stat*>(st), rc)) return rc;
    static const auto real = Next<int (*)(int, int, struct stat64*)>("__fxstat64");
    return real(version, fd, st);
}

// statx, as ls and stat(1) call it: the same facts in its own form.
EXPORT int statx(int dir, const char* path, int flags, unsigned mask, struct statx* out) {
    struct stat st {};
    int rc = 0;
    bool ours = false;
    if ((flags & AT_EMPTY_PATH) && path[0] == '\0') {
        ours = DescriptorStat(dir, &st, rc);
    } else {
        ours = DeviceStat(path, &st, rc);
    }
    static const auto real = Next<int (*)(int, const char*, int, unsigned, struct statx*)>("statx");
    if (!ours) {
        std::string keep;
        return real(dir, Route(path, keep), flags, mask, out);
    }
    if (rc != 0) return rc;
    *out = {};
    out->stx_mask = STATX_BASIC_STATS;
    out->stx_blksize = static_cast<std::uint32_t>(st.st_blksize);
    out->stx_nlink = static_cast<std::uint32_t>(st.st_nlink);
    out->stx_uid = st.st_uid;
    out->stx_gid = st.st_gid;
    out->stx_mode = static_cast<std::uint16_t>(st.st_mode);
    out->stx_ino = st.st_ino;
    out->stx_rdev_major = major(st.st_rdev);
    out->stx_rdev_minor = minor(st.st_rdev);
    out->stx_dev_major = major(st.st_dev);
    out->stx_dev_minor = minor(st.st_dev);
    out->stx_atime = {st.st_atim.tv_sec, static_cast<std::uint32_t>(st.st_atim.tv_nsec), 0};
    out->stx_mtime = {st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec), 0};
    out->stx_ctime = {st.st_ctim.tv_sec, static_cast<std::uint32_t>(st.st_ctim.tv_nsec), 0};
    return 0;
}

EXPORT DIR* opendir(const char* path) {
    std::string keep;
    static const auto real = Next<DIR* (*)(const char*)>("opendir");
    return real(Route(path, keep));
}

// ppdev cannot seek (ESPIPE); /dev/port seeks from its start or where it is, never its end.
namespace {
bool Lseek(int fd, off_t offset, int whence, off_t& result) {
    State& s = State::Get();
    if (!s.MaybeOurs(fd)) return false;
    const std::lock_guard lock(s.mutex);
    Emulated* e = Find(fd);
    if (e == nullptr) return false;
    if (e->kind == Kind::Parport || whence == SEEK_END) {
        errno = e->kind == Kind::Parport ? ESPIPE : EINVAL;
        result = -1;
        return true;
    }
    result = RealLseek(fd, offset, whence);
    return true;
}
}  // namespace

EXPORT off_t lseek(int fd, off_t offset, int whence) {
    off_t result = 0;
    if (Lseek(fd, offset, whence, result)) return result;
    static const auto real = Next<off_t (*)(int, off_t, int)>("lseek");
    return real(fd, offset, whence);
}

EXPORT off_t lseek64(int fd, off_t offset, int whence) {
    off_t result = 0;
    if (Lseek(fd, offset, whence, result)) return result;
    static const auto real = Next<off_t (*)(int, off_t, int)>("lseek64");
    return real(fd, offset, whence);
}

EXPORT int fileno(FILE* file) {
    {
        State& s = State::Get();
        const std::lock_guard lock(s.mutex);
        auto it = StreamDescriptors().find(file);
        if (it != StreamDescriptors().end()) return it->second;
    }
    static const auto real = Next<int (*)(FILE*)>("fileno");
    return real(file);
}

EXPORT int fileno_unlocked(FILE* file) {
    return fileno(file);
}

// poll and select: a parport file is never ready (the driver reports only interrupts, and the
// port has none), so the kernel is asked about every other descriptor and waits as long as it
// would have; /dev/port is always ready, as the memfd is.
namespace {
bool PollsNever(int fd) {
    State& s = State::Get();
    if (!s.MaybeOurs(fd)) return false;
    const std::lock_guard lock(s.mutex);
    Emulated* e = Find(fd);
    return e != nullptr && e->kind == Kind::Parport;
}

template <typename Real>
int PollAround(struct pollfd* fds, nfds_t count, Real real) {
    std::vector<nfds_t> never;
    for (nfds_t i = 0; i < count; ++i) {
        if (PollsNever(fds[i].fd)) never.push_back(i);
    }
    if (never.empty()) return real(fds);
    std::vector<int> saved;
    for (nfds_t i : never) {
        saved.push_back(fds[i].fd);
        fds[i].fd = -1;  // the kernel skips it and reports nothing for it
    }
    const int rc = real(fds);
    for (std::size_t k = 0; k < never.size(); ++k) {
        fds[never[k]].fd = saved[k];
        fds[never[k]].revents = PpdevFile::PollEvents(fds[never[k]].events);
    }
    return rc;
}

void ClearNever(int count, fd_set* sets[3]) {
    for (int fd = 0; fd < count && fd < FD_SETSIZE; ++fd) {
        bool asked = false;
        for (int k = 0; k < 3; ++k) asked = asked || (sets[k] != nullptr && FD_ISSET(fd, sets[k]));
        if (!asked || !PollsNever(fd)) continue;
        for (int k = 0; k < 3; ++k)
            if (sets[k] != nullptr) FD_CLR(fd, sets[k]);
    }
}
}  // namespace

EXPORT int poll(struct pollfd* fds, nfds_t count, int timeout) {
    static const auto real = Next<int (*)(struct pollfd*, nfds_t, int)>("poll");
    return PollAround(fds, count, [&](struct pollfd* f) { return real(f, count, timeout); });
}

EXPORT int __poll_chk(struct pollfd* fds, nfds_t count, int timeout, size_t) {
    return poll(fds, count, timeout);
}

EXPORT int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout,
                 const sigset_t* mask) {
    static const auto real =
        Next<int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*)>("ppoll");
    return PollAround(fds, count, [&](struct pollfd* f) { return real(f, count, timeout, mask); });
}

EXPORT int select(int count, fd_set* readable, fd_set* writable, fd_set* failed,
                  struct timeval* timeout) {
    fd_set* sets[3] = {readable, writable, failed};
    ClearNever(count, sets);
    static const auto real =
        Next<int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*)>("select");
    return real(count, readable, writable, failed, timeout);
}

EXPORT int pselect(int count, fd_set* readable, fd_set* writable, fd_set* failed,
                   const struct timespec* timeout, const sigset_t* mask) {
    fd_set* sets[3] = {readable, writable, failed};
    ClearNever(count, sets);
    static const auto real =
        Next<int (*)(int, fd_set*, fd_set*, fd_set*, const struct timespec*, const sigset_t*)>(
            "pselect");
    return real(count, readable, writable, failed, timeout, mask);
}

// epoll: a parport file is never ready, so the kernel is not told of it (a memfd would be ready
// at once); its registration is kept here, so that adding it twice or removing it unknown fails
// as the kernel's would.
namespace {
std::map<std::pair<int, int>, bool>& EpollEntries() {
    static auto* entries = new std::map<std::pair<int, int>, bool>;
    return *entries;
}
}  // namespace

namespace preload {
namespace {
// A closed descriptor leaves every epoll set, as the kernel's does (called with the mutex held).
void ForgetEpoll(int fd) {
    std::erase_if(EpollEntries(), [fd](const auto& entry) { return entry.first.second == fd; });
}
}  // namespace
}  // namespace preload

EXPORT int epoll_ctl(int epoll, int operation, int fd, struct epoll_event* event) {
    static const auto real = Next<int (*)(int, int, int, struct epoll_event*)>("epoll_ctl");
    if (!PollsNever(fd)) return real(epoll, operation, fd, event);
    State& s = State::Get();
    const std::lock_guard lock(s.mutex);
    auto& entries = EpollEntries();
    const auto key = std::make_pair(epoll, fd);
    const bool known = entries.count(key) != 0;
    if (operation == EPOLL_CTL_ADD && known) {
        errno = EEXIST;
        return -1;
    }
    if (operation != EPOLL_CTL_ADD && !known) {
        errno = ENOENT;
        return -1;
    }
    if (operation == EPOLL_CTL_DEL) {
        entries.erase(key);
    } else {
        entries[key] = true;
    }
    return 0;
}

// Extended attributes of the port files: none (ls -l asks for ACLs and security labels).
namespace {
bool OurNode(const char* path) {
    const int device = Device(path);
    return device != -1 && device != -3 && State::Get().link.Ready();
}
}  // namespace

#define TRAINER_GETXATTR(NAME)                                                          \
    EXPORT ssize_t NAME(const char* path, const char* name, void* value, size_t size) { \
        if (OurNode(path)) {                                                            \
            errno = ENODATA;                                                            \
            return -1;                                                                  \
        }                                                                               \
        static const auto real =                                                        \
            Next<ssize_t (*)(const char*, const char*, void*, size_t)>(#NAME);          \
        return real(path, name, value, size);                                           \
    }
TRAINER_GETXATTR(getxattr)
TRAINER_GETXATTR(lgetxattr)

#define TRAINER_LISTXATTR(NAME)                                                        \
    EXPORT ssize_t NAME(const char* path, char* list, size_t size) {                   \
        if (OurNode(path)) return 0;                                                   \
        static const auto real = Next<ssize_t (*)(const char*, char*, size_t)>(#NAME); \
        return real(path, list, size);                                                 \
    }
TRAINER_LISTXATTR(listxattr)
TRAINER_LISTXATTR(llistxattr)
