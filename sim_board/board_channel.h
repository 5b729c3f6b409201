#pragma once
// The board's fast lane: a ring in memory shared between the board server and the programs of
// one connection (trainer-board-run and every process it runs), so that an outside program's
// port access costs a few stores instead of a message on the socket.
//
// A program asks for it on the board's socket with a Channel message ('C', size 0) after the
// user check; the board answers one byte, Channel with a memfd of ChannelBytes attached
// (SCM_RIGHTS), or NoChannel. From then on the connection's traffic goes through the ring, and
// the board carries out the ring's messages in the order they were put in, one whole message at
// a time:
//   - a slot's word is written with one compare-and-swap, so a program that dies anywhere
//     leaves either a whole message or none;
//   - an In waits in its own slot for the answer: a short spin, then a futex; the reader frees
//     the slot once it has the answer, and the board takes back an answer left there a whole
//     lap (a reader that died), the reader then asking again (see PutIn);
//   - the board spins a moment after the last message, then sleeps on `doorbell` with
//     `consumerAsleep` set, and a producer that sees it set rings.
// A board that has gone sets `closed` (Close): writes then go nowhere and reads give 255, as
// without a board; the reads waiting then are answered 255.
//
// Freestanding: no C library, no allocation, nothing that is not async-signal-safe; the futex
// is a raw system call. So the same code serves the supervisor, a library in a program and a
// stub with no C library at all, in any thread and in a signal handler.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace sim::channel {

inline constexpr std::uint8_t ChannelType = 'C';  // the request, and the answer with the memfd
inline constexpr std::uint8_t NoChannel = 'N';

inline constexpr std::uint32_t Magic = 0x54424331;  // "TBC1"
inline constexpr std::uint32_t Version = 1;
inline constexpr std::uint64_t Slots = 4096;  // a power of two
inline constexpr std::uint64_t Mask = Slots - 1;

// A slot's word: the message's index in the stream (37 bits, compared for equality only, so its
// wrapping is harmless), its state, and its payload (address and value).
enum State : std::uint64_t {
    Empty = 0,      // free for the message of this index
    Out = 1,        // a write, waiting for the board
    In = 2,         // a read, waiting for the board
    InWaiting = 3,  // a read whose reader sleeps on the futex
    Answered = 4,   // a read answered; the value is the answer
};
inline constexpr int IndexShift = 27;
inline constexpr int StateShift = 24;
inline constexpr std::uint64_t IndexMask = (std::uint64_t{1} << 37) - 1;

constexpr std::uint64_t Word(std::uint64_t index, State state, std::uint16_t address,
                             std::uint8_t value) {
    return ((index & IndexMask) << IndexShift) | (std::uint64_t{state} << StateShift) |
           (std::uint64_t{address} << 8) | value;
}
constexpr std::uint64_t IndexOf(std::uint64_t word) {
    return word >> IndexShift;
}
constexpr State StateOf(std::uint64_t word) {
    return static_cast<State>((word >> StateShift) & 7);
}
constexpr std::uint16_t AddressOf(std::uint64_t word) {
    return static_cast<std::uint16_t>(word >> 8);
}
constexpr std::uint8_t ValueOf(std::uint64_t word) {
    return static_cast<std::uint8_t>(word);
}

struct alignas(64) Channel {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint64_t slotCount;  // not `slots`, a macro of Qt's in code that includes both
    alignas(64) std::atomic<std::uint64_t> tail;  // the next index to fill (a hint, helped on)
    alignas(64) std::atomic<std::uint64_t> head;  // the next index the board carries out
    alignas(64) std::atomic<std::uint32_t> consumerAsleep;
    std::atomic<std::uint32_t> doorbell;  // the board's futex
    std::atomic<std::uint32_t> closed;
    alignas(64) std::atomic<std::uint64_t> slot[Slots];
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

inline constexpr std::size_t ChannelBytes = (sizeof(Channel) + 4095) / 4096 * 4096;

// ---- raw system calls (x86-64) ----

inline long RawSyscall6(long nr, long a, long b, long c, long d, long e, long f) {
    long result;
    register long r10 asm("r10") = d;
    register long r8 asm("r8") = e;
    register long r9 asm("r9") = f;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(nr), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                 : "rcx", "r11", "memory");
    return result;
}
inline constexpr long FutexNr = 202;
inline constexpr long SchedYieldNr = 24;
inline constexpr int FutexWait = 0;  // shared between processes: not the private forms
inline constexpr int FutexWake = 1;

// The low half of a 64-bit word, for a futex on it (x86-64 is little-endian). The state sits in
// the low half, so every change of state changes the futex's value.
inline std::uint32_t* LowHalf(std::atomic<std::uint64_t>& word) {
    return reinterpret_cast<std::uint32_t*>(&word);
}
inline void FutexWaitOn(void* address, std::uint32_t value) {
    RawSyscall6(FutexNr, reinterpret_cast<long>(address), FutexWait, static_cast<long>(value), 0, 0,
                0);
}
// The longest a consumer sleeps without looking at its ring again: a producer killed between
// taking the sleeper's flag and ringing (RingDoorbell) leaves it asleep with no one to wake it,
// and the producers after it, finding the flag down, ring no more.
inline constexpr long LongestSleepNanoseconds = 1000000000;
inline void FutexWaitAtMost(void* address, std::uint32_t value, long nanoseconds) {
    long timeout[2] = {nanoseconds / 1000000000,
                       nanoseconds % 1000000000};  // the kernel's timespec
    RawSyscall6(FutexNr, reinterpret_cast<long>(address), FutexWait, static_cast<long>(value),
                reinterpret_cast<long>(timeout), 0, 0);
}
inline void FutexWakeAll(void* address) {
    RawSyscall6(FutexNr, reinterpret_cast<long>(address), FutexWake, 0x7FFFFFFF, 0, 0, 0);
}
inline void Pause() {
    __builtin_ia32_pause();
}

// ---- the programs' side ----

// Whether a mapping holds a channel the board made.
inline bool Valid(const Channel& c) {
    return c.magic == Magic && c.version == Version && c.slotCount == Slots;
}

// Wakes the board if it sleeps. The message's compare-and-swap comes before the look at
// `consumerAsleep`, and the board's setting of it before its look at the ring (both in the one
// sequentially consistent order): so either the board sees the message or this sees it asleep.
inline void RingDoorbell(Channel& c) {
    if (c.consumerAsleep.load(std::memory_order_seq_cst) != 0 &&
        c.consumerAsleep.exchange(0, std::memory_order_seq_cst) != 0) {
        c.doorbell.fetch_add(1, std::memory_order_seq_cst);
        FutexWakeAll(&c.doorbell);
    }
}

inline constexpr std::uint64_t Gone = ~std::uint64_t{0};

// Puts one message in; its index. Waits (spinning, then yielding) while the ring is full.
// Gone when the board has gone.
//
// Indexes are filled in order: `tail` only moves past an index whose slot has been seen
// filled, so a message is never put beyond an empty slot, and the board, which stops at the
// first empty slot, never misses one. A producer that dies after its compare-and-swap and before
// moving `tail` on leaves a whole message, and the next producer moves `tail` for it.
inline std::uint64_t Put(Channel& c, State state, std::uint16_t address, std::uint8_t value) {
    for (unsigned spins = 0;; ++spins) {
        if (c.closed.load(std::memory_order_seq_cst) != 0) return Gone;
        const std::uint64_t t = c.tail.load(std::memory_order_acquire);
        std::atomic<std::uint64_t>& s = c.slot[t & Mask];
        std::uint64_t expected = Word(t, Empty, 0, 0);
        if (s.compare_exchange_strong(expected, Word(t, state, address, value),
                                      std::memory_order_seq_cst)) {
            std::uint64_t seen = t;
            c.tail.compare_exchange_strong(seen, t + 1, std::memory_order_release,
                                           std::memory_order_relaxed);
            RingDoorbell(c);
            return t;
        }
        if (IndexOf(expected) == (t & IndexMask) ||
            (IndexOf(expected) == ((t + Slots) & IndexMask) && StateOf(expected) == Empty)) {
            // Another producer filled this index (and it may have been carried out and freed
            // since: that producer, a thread or the code a signal handler interrupted, has not
            // yet moved the hint on): move the hint on and take the next.
            std::uint64_t seen = t;
            c.tail.compare_exchange_strong(seen, t + 1, std::memory_order_release,
                                           std::memory_order_relaxed);
            continue;
        }
        // The slot holds the message of the lap before (or `t` was read before another producer
        // moved it on): the ring is full, or this look was late. The board, woken, makes room,
        // also where a reader has left its answer there (see PutIn).
        RingDoorbell(c);
        if (spins < 64) {
            Pause();
        } else {
            RawSyscall6(SchedYieldNr, 0, 0, 0, 0, 0, 0);
        }
    }
}

// A write: returns once it is in the ring (the board carries it out in order).
inline void PutOut(Channel& c, std::uint16_t address, std::uint8_t value) {
    (void)Put(c, Out, address, value);
}

// A read: carried out after every message put in before it; the byte on the board, or 255 once
// the board has gone.
//
// The answer waits in the read's slot until the reader takes it. A reader that has not taken it
// when the ring comes round to that slot again (a reader killed, or one that slept through a
// whole lap of other messages) has it taken back by the board, so that the ring never jams; a
// living reader then finds another message's index in its slot and puts its read in again: it
// gets a later reading of the board, never another message's answer, and never 255 while the
// board is there.
inline std::uint8_t PutIn(Channel& c, std::uint16_t address, unsigned spinLimit = 20000) {
    for (;;) {
        const std::uint64_t index = Put(c, In, address, 0);
        if (index == Gone) return 0xFF;
        std::atomic<std::uint64_t>& s = c.slot[index & Mask];
        const std::uint64_t waiting = Word(index, InWaiting, address, 0);
        for (unsigned spins = 0;; ++spins) {
            const std::uint64_t word = s.load(std::memory_order_seq_cst);
            if (IndexOf(word) != (index & IndexMask)) break;  // taken back: read again
            if (StateOf(word) == Answered) {
                // Freed only if the board has not taken it back meanwhile (the slot may hold
                // the next lap's message by then); the value is this read's answer either way.
                std::uint64_t answered = word;
                s.compare_exchange_strong(answered, Word(index + Slots, Empty, 0, 0),
                                          std::memory_order_seq_cst);
                return ValueOf(word);
            }
            // Close answers the reads it finds; a read put in after its look sees `closed` here
            // (the read's compare-and-swap comes before this look, Close's store before its).
            if (c.closed.load(std::memory_order_seq_cst) != 0) return 0xFF;
            if (spins < spinLimit) {
                Pause();
                continue;
            }
            if (StateOf(word) == In) {
                std::uint64_t expected = word;
                if (!s.compare_exchange_strong(expected, waiting, std::memory_order_seq_cst))
                    continue;  // answered (or closed) meanwhile
            }
            // A signal handler that reads may have interrupted this thread's own RingDoorbell
            // between taking the board's sleep and ringing: the board may sleep with this read
            // in the ring, so a reader about to sleep rings whatever the flag says.
            c.doorbell.fetch_add(1, std::memory_order_seq_cst);
            FutexWakeAll(&c.doorbell);
            // Returns at once if the word is no longer the waiting read's: every answer, Close
            // and taking back change the low half.
            FutexWaitOn(LowHalf(s), static_cast<std::uint32_t>(waiting));
        }
    }
}

// ---- the board's side ----

// Sets up a fresh channel in zeroed shared memory.
inline void Initialise(Channel& c) {
    c.magic = Magic;
    c.version = Version;
    c.slotCount = Slots;
    c.tail.store(0);
    c.head.store(0);
    c.consumerAsleep.store(0);
    c.doorbell.store(0);
    c.closed.store(0);
    for (std::uint64_t i = 0; i < Slots; ++i) c.slot[i].store(Word(i, Empty, 0, 0));
}

// Whether the slot at head `h` holds an answer of the lap before that its reader has not taken:
// taken back, it frees the slot for index `h`.
inline bool Unclaimed(std::uint64_t word, std::uint64_t h) {
    return StateOf(word) == Answered && IndexOf(word) == ((h - Slots) & IndexMask);
}

// Carries out the messages that are ready, in order, up to `limit` of them, through
// board.Out(address, value) and board.In(address); how many it carried out. One consumer at a
// time. It takes at most `limit` steps whatever the producers write meanwhile, so that a
// program that scribbles on its ring cannot keep the board (and its lock) here.
template <class Board>
std::size_t Consume(Channel& c, Board& board, std::size_t limit) {
    std::size_t done = 0;
    std::uint64_t h = c.head.load(std::memory_order_relaxed);
    for (std::size_t steps = 0; steps < limit; ++steps) {
        std::atomic<std::uint64_t>& s = c.slot[h & Mask];
        // Acquire here and release at the frees below pair with the producers' compare-and-swap;
        // x86-64 orders every plain load and store so, so no test on it fails if they are made
        // relaxed: they are checked by reading, and by ThreadSanitizer's model.
        std::uint64_t word = s.load(std::memory_order_acquire);
        if (IndexOf(word) != (h & IndexMask)) {
            if (!Unclaimed(word, h)) break;  // not yet filled
            // A reader left its answer a whole lap ago: take it back, and look again.
            s.compare_exchange_strong(word, Word(h, Empty, 0, 0), std::memory_order_acq_rel);
            continue;
        }
        const State state = StateOf(word);
        if (state == Out) {
            board.Out(AddressOf(word), ValueOf(word));
            s.store(Word(h + Slots, Empty, 0, 0), std::memory_order_release);
        } else if (state == In || state == InWaiting) {
            const std::uint8_t value = board.In(AddressOf(word));
            // The reader may go from In to InWaiting meanwhile: answer whichever it is now (a
            // few tries: a reader changes it once).
            std::uint64_t expected = word;
            const std::uint64_t answer = Word(h, Answered, AddressOf(word), value);
            for (int tries = 0;
                 tries < 64 &&
                 !s.compare_exchange_weak(expected, answer, std::memory_order_seq_cst) &&
                 IndexOf(expected) == (h & IndexMask) &&
                 (StateOf(expected) == In || StateOf(expected) == InWaiting);
                 ++tries) {
            }
            if (StateOf(expected) == InWaiting) FutexWakeAll(LowHalf(s));
        } else {
            break;  // Empty: not yet filled; Answered: closed before the board came to it
        }
        ++h;
        ++done;
    }
    c.head.store(h, std::memory_order_release);
    return done;
}

// Whether there is work at the head: a message, or an answer to take back.
inline bool Ready(Channel& c) {
    const std::uint64_t h = c.head.load(std::memory_order_relaxed);
    const std::uint64_t word = c.slot[h & Mask].load(std::memory_order_seq_cst);
    const State state = StateOf(word);
    if (IndexOf(word) != (h & IndexMask)) return Unclaimed(word, h);
    return state == Out || state == In || state == InWaiting;
}

// Sleeps until a producer rings, unless there is work (spin first, then call this) or
// `awake()` holds, and for at most LongestSleepNanoseconds. Returns also on WakeConsumer, Close
// and signals. A flag that the board sets
// (sequentially consistent) before WakeConsumer and that `awake` reads is never missed.
template <class Awake>
void Sleep(Channel& c, Awake awake) {
    const std::uint32_t bell = c.doorbell.load(std::memory_order_seq_cst);
    c.consumerAsleep.store(1, std::memory_order_seq_cst);
    if (Ready(c) || c.closed.load(std::memory_order_seq_cst) != 0 || awake()) {
        c.consumerAsleep.store(0, std::memory_order_seq_cst);
        return;
    }
    FutexWaitAtMost(&c.doorbell, bell, LongestSleepNanoseconds);
    c.consumerAsleep.store(0, std::memory_order_seq_cst);
}
inline void Sleep(Channel& c) {
    Sleep(c, [] { return false; });
}

// Wakes the board's consumer from Sleep (the board's own, to stop it).
inline void WakeConsumer(Channel& c) {
    c.doorbell.fetch_add(1, std::memory_order_seq_cst);
    FutexWakeAll(&c.doorbell);
}

// The board has gone: every waiting reader gets 255 and every later message goes nowhere. The
// board calls it once it has carried out what it will; the end that holds the board's socket may
// call it too when the socket ends without it (a board that was killed). Any number of times.
inline void Close(Channel& c) {
    c.closed.store(1, std::memory_order_seq_cst);
    WakeConsumer(c);
    // Each read still waiting is answered 255, which changes its word, so that a reader between
    // its look at `closed` and its futex wait does not sleep on.
    for (std::uint64_t i = 0; i < Slots; ++i) {
        std::atomic<std::uint64_t>& s = c.slot[i];
        std::uint64_t word = s.load(std::memory_order_seq_cst);
        for (int tries = 0;
             tries < 64 && (StateOf(word) == In || StateOf(word) == InWaiting) &&
             !s.compare_exchange_weak(word, Word(IndexOf(word), Answered, AddressOf(word), 0xFF),
                                      std::memory_order_seq_cst);
             ++tries) {
        }
        if (StateOf(word) == InWaiting) FutexWakeAll(LowHalf(s));
    }
}

}  // namespace sim::channel
