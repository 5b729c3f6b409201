// The bare board channel between two threads (bench/bare_channel.h), for the outside benchmark.
#include <sched.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "bench/bare_channel.h"
#include "bench/pinning.h"
#include "sim_board/board_channel.h"

namespace bench_support {

// Times both kinds of access from the calling thread while a second thread consumes the ring; a
// failed mapping gives zero rates.
BareChannel BareChannelRates(int count) {
    namespace channel = sim::channel;
    using Clock = std::chrono::steady_clock;
    void* at = ::mmap(nullptr, channel::ChannelBytes, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return {};
    auto* ring = static_cast<channel::Channel*>(at);
    channel::Initialise(*ring);
    struct Nothing {
        void Out(std::uint16_t, std::uint8_t) {}
        std::uint8_t In(std::uint16_t) { return 0; }
    };
    std::atomic<bool> stop{false};
    // The two ends on two cores, the same each run: a round trip's speed follows where its
    // threads land more than anything else.
    const auto [reader, carrier] = TwoProcessors();
    cpu_set_t before;
    // The old placement is saved before Pin changes it, so it can be put back at the end.
    const bool pinned =
        reader >= 0 && ::sched_getaffinity(0, sizeof before, &before) == 0 && Pin(0, reader);
    // The init-capture makes a plain copy, as C++17 lambdas cannot capture a structured binding.
    // The new thread inherits the caller's one-core mask, hence its own Pin.
    std::thread consumer([&, carrier = carrier] {
        if (pinned) Pin(0, carrier);
        Nothing board;
        while (!stop.load()) {
            if (channel::Consume(*ring, board, 4096) != 0) continue;
            bool found = false;
            // Up to 2000 pauses come before a sleep, so short gaps between messages need no
            // wake-up.
            for (int spin = 0; spin < 2000 && !found; ++spin) {
                channel::Pause();
                found = channel::Ready(*ring);
            }
            if (!found) channel::Sleep(*ring, [&] { return stop.load(); });
        }
    });
    BareChannel rates;
    auto t0 = Clock::now();
    // The value wraps at a byte: write 256 puts 0 again. The read after the loop waits for the
    // queued writes, so the time covers carrying them out.
    for (int i = 0; i < count; ++i) channel::PutOut(*ring, 0x378, static_cast<std::uint8_t>(i));
    (void)channel::PutIn(*ring, 0x378);
    rates.writes = count / std::chrono::duration<double>(Clock::now() - t0).count();
    t0 = Clock::now();
    for (int i = 0; i < count; ++i) (void)channel::PutIn(*ring, 0x379);
    rates.reads = count / std::chrono::duration<double>(Clock::now() - t0).count();
    // Set before the wake, or the consumer could find it false and sleep again; the join must
    // precede the unmapping.
    stop = true;
    channel::WakeConsumer(*ring);
    consumer.join();
    if (pinned) Pin(0, -1, &before);
    ::munmap(at, channel::ChannelBytes);
    return rates;
}

}  // namespace bench_support
