// The USB adapter on the emulated chip (trainer-adapter-sim running the shipped firmware, locked
// to real time at 16 MHz):
// - writes per second streamed through the backend, each batch ended by an exact read so that
//   every write has been carried out on the chip, against the serial line's own limit (two bytes
//   a write; simavr counts 11 bits a byte, a real UART 10);
// - the round trip of a write followed by an exact read, which bounds the latency of a write
//   to the pins, beside a bare round trip of two bytes through a pty between two threads;
// - reads with no write between them, one every 100 us: the share that found the streamed
//   sample over 1 ms old and asked for an exact read instead.
//
// Run: trainer_bench --benchmark_filter=Adapter

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "adapter/protocol.h"
#include "port/linux/adapter_backend.h"
#include "tests/support/emulated_adapter.h"

namespace {

void Quiet(const std::string&) {}

void AdapterWritesStreamed(benchmark::State& state) {
    testing_support::EmulatedAdapter chip({});
    port::AdapterBackend adapter(port::MakeSerialIo(), chip.Pty(), true, Quiet);
    const int batch = static_cast<int>(state.range(0));
    std::uint8_t value = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) adapter.Out(888, ++value);
        benchmark::DoNotOptimize(adapter.In(888));  // exact: after every write of the batch
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["line_limit_simavr"] = 1e6 / 11 / ADAPTER_COMMAND_SIZE;
    state.counters["line_limit_uart"] = 1e6 / 10 / ADAPTER_COMMAND_SIZE;
    state.counters["gone"] = adapter.Gone();
}
BENCHMARK(AdapterWritesStreamed)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

void AdapterWriteThenExactRead(benchmark::State& state) {
    testing_support::EmulatedAdapter chip({});
    port::AdapterBackend adapter(port::MakeSerialIo(), chip.Pty(), true, Quiet);
    std::uint8_t value = 0;
    for (auto _ : state) {
        adapter.Out(888, ++value);
        benchmark::DoNotOptimize(adapter.In(888));
    }
    state.counters["exact_reads"] = static_cast<double>(adapter.ExactReads());
}
BENCHMARK(AdapterWriteThenExactRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Reads with no write between them: from the stream while its last sample is under 1 ms old,
// else an exact read. The share of exact reads shows how often the stream was late.
void AdapterReadsFromTheStream(benchmark::State& state) {
    testing_support::EmulatedAdapter chip({});
    port::AdapterBackend adapter(port::MakeSerialIo(), chip.Pty(), true, Quiet);
    adapter.In(889);
    const std::uint64_t before = adapter.ExactReads();
    std::uint64_t reads = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(adapter.In(889));
        ++reads;
        // A read every 100 us, as a fast program's loop might.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    state.counters["exact_share"] =
        static_cast<double>(adapter.ExactReads() - before) / static_cast<double>(reads);
}
BENCHMARK(AdapterReadsFromTheStream)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The baseline: two bytes through a pty to a thread that sends them back.
void AdapterBarePtyRoundTrip(benchmark::State& state) {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        state.SkipWithError("openpty");
        return;
    }
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    std::thread echo([master] {
        std::uint8_t bytes[64];
        for (;;) {
            const ssize_t n = ::read(master, bytes, sizeof bytes);
            if (n <= 0 || bytes[0] == 0xFF) return;
            if (::write(master, bytes, static_cast<std::size_t>(n)) != n) return;
        }
    });
    const std::uint8_t command[2] = {'R', 1};
    for (auto _ : state) {
        if (::write(slave, command, 2) != 2) break;
        std::size_t got = 0;
        std::uint8_t answer[2];
        while (got < 2) {
            const ssize_t n = ::read(slave, answer + got, 2 - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    }
    const std::uint8_t end[2] = {0xFF, 0xFF};
    if (::write(slave, end, 2) != 2) state.SkipWithError("write");
    echo.join();
    ::close(slave);
    ::close(master);
}
BENCHMARK(AdapterBarePtyRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
