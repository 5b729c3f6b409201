// trainer-adapter-sim FIRMWARE.elf [--dip=N] [--status=N] [--pins=FILE]
//
// The trainer adapter on an emulated ATmega328P (simavr) at 16 MHz, its serial line on a pty,
// its pins wired to a TB-410 board of its own: the 8-way DIP switch drives the data lines while
// the chip has them as inputs, the 5-way switch drives S3-S7 (PC0-PC4). The first line on
// stdout is the pty's path. Lines on stdin change the switches while it runs: "dip N",
// "status N" (N 0-255 and 0-31), each answered "ok" on stdout once the chip's pins have the new
// levels, and "reset" (the chip's reset pin), answered once the firmware starts again. SIGINT
// or SIGTERM end it.
//
// --pins=FILE appends one line per change of the connector's levels,
// "<microseconds> D <0-255> C <0-15>", the chip's own time: D the data lines (as the chip drives
// them, or the DIP switch while they are inputs), C bit k the level of line Ck. The register
// writes of one command (a data byte is two, a change of direction more) land within a few
// clocks; they are one change, stamped with the time of its first write.
//
// The serial line is carried in the emulator's own thread: a cycle timer every 100 us moves
// bytes between the pty and the UART's interrupts, holding them back while the UART's receive
// buffer is full, so that nothing the host writes is lost (the pty's own buffer holds the rest
// and the host's writes wait for room, as on a real USB serial line).

#include <avr_ioport.h>
#include <avr_uart.h>
#include <fcntl.h>
#include <pty.h>
#include <sim_avr.h>
#include <sim_elf.h>
#include <sim_irq.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

namespace {

constexpr std::uint32_t Frequency = 16000000;
constexpr avr_cycle_count_t PollCycles = 1600;  // 100 us
constexpr avr_cycle_count_t SettleCycles = 64;  // one command's register writes lie closer
constexpr std::size_t HeldFromHost = 64;        // bytes read from the pty ahead of the UART
constexpr std::size_t HeldForHost = 1 << 20;    // bytes for a host that does not read

std::atomic<bool> stopRequested{false};

void RequestStop(int) {
    stopRequested.store(true);
}

struct Emulator {
    avr_t* avr = nullptr;
    int master = -1;
    int slave = -1;
    avr_irq_t* uartInput = nullptr;
    bool xoff = false;
    std::deque<std::uint8_t> toChip;
    std::string forHost;
    std::string stdinLine;
    bool stdinOpen = true;
    std::uint8_t dip = 0;
    std::uint8_t status = 0;
    FILE* pins = nullptr;
    int shownData = -1;
    int shownControl = -1;
    bool settling = false;
    avr_cycle_count_t changedAt = 0;
    bool resetWanted = false;
};

avr_ioport_state_t PortState(avr_t* avr, char name) {
    avr_ioport_state_t state{};
    avr_ioctl(avr, AVR_IOCTL_IOPORT_GETSTATE(name), &state);
    return state;
}

void SetExternal(avr_t* avr, char name, std::uint8_t mask, std::uint8_t value) {
    avr_ioport_external_t external{};
    external.name = static_cast<unsigned>(name) & 0x7F;
    external.mask = mask;
    external.value = value;
    avr_ioctl(avr, AVR_IOCTL_IOPORT_SET_EXTERNAL(name), &external);
}

avr_irq_t* PinIrq(avr_t* avr, char port, int pin) {
    return avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ(port), pin);
}

// The board drives D0-D5 (PD2-PD7) and D6-D7 (PB0-PB1) from the DIP switch wherever the chip
// does not, and S3-S7 (PC0-PC4) from the 5-way switch.
void DriveBoard(Emulator& e) {
    SetExternal(e.avr, 'D', 0xFC, static_cast<std::uint8_t>(e.dip << 2));
    SetExternal(e.avr, 'B', 0x03, static_cast<std::uint8_t>(e.dip >> 6));
    SetExternal(e.avr, 'C', 0x1F, e.status);
    const std::uint8_t ddrD = PortState(e.avr, 'D').ddr;
    const std::uint8_t ddrB = PortState(e.avr, 'B').ddr;
    for (int line = 0; line < 8; ++line) {
        const char port = line < 6 ? 'D' : 'B';
        const int pin = line < 6 ? line + 2 : line - 6;
        const std::uint8_t ddr = line < 6 ? ddrD : ddrB;
        if ((ddr >> pin) & 1) continue;
        avr_raise_irq(PinIrq(e.avr, port, pin), (e.dip >> line) & 1);
    }
    for (int pin = 0; pin < 5; ++pin) avr_raise_irq(PinIrq(e.avr, 'C', pin), (e.status >> pin) & 1);
}

avr_cycle_count_t ShowPins(avr_t* avr, avr_cycle_count_t, void* param) {
    auto& e = *static_cast<Emulator*>(param);
    e.settling = false;
    const avr_ioport_state_t d = PortState(avr, 'D');
    const avr_ioport_state_t b = PortState(avr, 'B');
    int data = 0;
    for (int line = 0; line < 8; ++line) {
        const avr_ioport_state_t& s = line < 6 ? d : b;
        const int pin = line < 6 ? line + 2 : line - 6;
        const bool driven = (s.ddr >> pin) & 1;
        const int level = driven ? (s.port >> pin) & 1 : (e.dip >> line) & 1;
        data |= level << line;
    }
    const int control = (b.port >> 2) & 0x0F;
    if (data != e.shownData || control != e.shownControl) {
        e.shownData = data;
        e.shownControl = control;
        if (e.pins) {
            const unsigned long long us = e.changedAt * 1000000ull / avr->frequency;
            std::fprintf(e.pins, "%llu D %d C %d\n", us, data, control);
            std::fflush(e.pins);
        }
    }
    return 0;
}

// A write of PORTB or PORTD, or of their directions: shown once the command's writes are done.
void PinsWritten(avr_irq_t*, std::uint32_t, void* param) {
    auto& e = *static_cast<Emulator*>(param);
    if (e.settling) return;
    e.settling = true;
    e.changedAt = e.avr->cycle;
    avr_cycle_timer_register(e.avr, SettleCycles, ShowPins, &e);
}

void FeedChip(Emulator& e) {
    while (!e.xoff && !e.toChip.empty()) {
        const std::uint8_t byte = e.toChip.front();
        e.toChip.pop_front();
        avr_raise_irq(e.uartInput, byte);
    }
}

void UartOutput(avr_irq_t*, std::uint32_t value, void* param) {
    auto& e = *static_cast<Emulator*>(param);
    if (e.forHost.size() < HeldForHost) e.forHost.push_back(static_cast<char>(value & 0xFF));
}

void UartXoff(avr_irq_t*, std::uint32_t, void* param) {
    static_cast<Emulator*>(param)->xoff = true;
}

void UartXon(avr_irq_t*, std::uint32_t, void* param) {
    auto& e = *static_cast<Emulator*>(param);
    e.xoff = false;
    FeedChip(e);
}

bool ParseNumber(const std::string& text, int max, int& value) {
    if (text.empty() || text.size() > 3) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= max;
}

void Command(Emulator& e, const std::string& line) {
    const std::size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string arg = blank == std::string::npos ? "" : line.substr(blank + 1);
    int value = 0;
    if (word == "reset" && arg.empty()) {
        e.resetWanted = true;  // between two instructions, outside every timer
        return;
    }
    if (word == "dip" && ParseNumber(arg, 255, value)) {
        e.dip = static_cast<std::uint8_t>(value);
    } else if (word == "status" && ParseNumber(arg, 31, value)) {
        e.status = static_cast<std::uint8_t>(value);
    } else {
        std::fprintf(stderr, "trainer-adapter-sim: unknown command '%s' (dip N, status N, reset)\n",
                     line.c_str());
        return;
    }
    DriveBoard(e);
    PinsWritten(nullptr, 0, &e);
    // The switches are on the chip's pins now: whoever waits for this line may read them.
    std::printf("ok\n");
    std::fflush(stdout);
}

void ReadStdin(Emulator& e) {
    if (!e.stdinOpen) return;
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) {
        e.stdinOpen = false;
        return;
    }
    if (n < 0) return;
    for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == '\n') {
            Command(e, e.stdinLine);
            e.stdinLine.clear();
        } else if (e.stdinLine.size() < 64) {
            e.stdinLine.push_back(buffer[i]);
        }
    }
}

avr_cycle_count_t Poll(avr_t*, avr_cycle_count_t when, void* param) {
    auto& e = *static_cast<Emulator*>(param);
    if (e.toChip.size() < HeldFromHost) {
        std::uint8_t buffer[HeldFromHost];
        const ssize_t n = ::read(e.master, buffer, HeldFromHost - e.toChip.size());
        for (ssize_t i = 0; i < n; ++i) e.toChip.push_back(buffer[i]);
    }
    FeedChip(e);
    while (!e.forHost.empty()) {
        const ssize_t n = ::write(e.master, e.forHost.data(), e.forHost.size());
        if (n <= 0) break;
        e.forHost.erase(0, static_cast<std::size_t>(n));
    }
    ReadStdin(e);
    return when + PollCycles;
}

// The UART: no console echo, no sleeping while the firmware polls it.
void QuietUart(avr_t* avr) {
    std::uint32_t flags = 0;
    avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~static_cast<std::uint32_t>(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
}

// The chip's reset pin: the firmware starts again, as after a brown-out or a DTR pulse; the
// board and the serial line stay.
void Reset(Emulator& e) {
    e.resetWanted = false;
    avr_reset(e.avr);  // also drops every cycle timer
    QuietUart(e.avr);
    e.settling = false;
    e.xoff = false;
    DriveBoard(e);
    PinsWritten(nullptr, 0, &e);
    avr_cycle_timer_register(e.avr, PollCycles, Poll, &e);
    std::printf("ok\n");
    std::fflush(stdout);
}

bool Option(const char* arg, const char* name, std::string& value) {
    const std::size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
    value = arg + n + 1;
    return true;
}

int Usage(const char* why) {
    std::fprintf(stderr,
                 "trainer-adapter-sim: %s\n"
                 "usage: trainer-adapter-sim FIRMWARE.elf [--dip=N] [--status=N] [--pins=FILE]\n",
                 why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Emulator e;
    const char* firmware = nullptr;
    std::string pinsPath;
    for (int i = 1; i < argc; ++i) {
        std::string value;
        int n = 0;
        if (Option(argv[i], "--dip", value)) {
            if (!ParseNumber(value, 255, n)) return Usage("--dip takes 0-255");
            e.dip = static_cast<std::uint8_t>(n);
        } else if (Option(argv[i], "--status", value)) {
            if (!ParseNumber(value, 31, n)) return Usage("--status takes 0-31");
            e.status = static_cast<std::uint8_t>(n);
        } else if (Option(argv[i], "--pins", value)) {
            if (value.empty()) return Usage("--pins needs a file name");
            pinsPath = value;
        } else if (argv[i][0] != '-' && !firmware) {
            firmware = argv[i];
        } else {
            return Usage((std::string("unknown argument ") + argv[i]).c_str());
        }
    }
    if (!firmware) return Usage("name the firmware's .elf");
    if (!pinsPath.empty()) {
        e.pins = std::fopen(pinsPath.c_str(), "a");
        if (!e.pins) {
            std::fprintf(stderr, "trainer-adapter-sim: cannot open %s: %s\n", pinsPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    // simavr tells what it loads on stdout, where the pty's path must be the first line: those
    // words go nowhere (its errors go to stderr).
    std::fflush(stdout);
    const int out = ::dup(STDOUT_FILENO);
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(nowhere, STDOUT_FILENO);
    ::close(nowhere);
    elf_firmware_t elf{};
    const int read = elf_read_firmware(firmware, &elf);
    std::fflush(stdout);
    ::dup2(out, STDOUT_FILENO);
    ::close(out);
    if (read != 0) {
        std::fprintf(stderr, "trainer-adapter-sim: cannot read the firmware %s\n", firmware);
        return 1;
    }
    e.avr = avr_make_mcu_by_name("atmega328p");
    if (!e.avr) {
        std::fprintf(stderr, "trainer-adapter-sim: simavr has no atmega328p\n");
        return 1;
    }
    avr_init(e.avr);
    e.avr->log = 0;  // quiet: the first line on stdout is the pty's path
    avr_load_firmware(e.avr, &elf);
    e.avr->frequency = Frequency;  // avr_init leaves it at 1 MHz

    char name[256];
    if (::openpty(&e.master, &e.slave, name, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "trainer-adapter-sim: openpty: %s\n", std::strerror(errno));
        return 1;
    }
    termios raw{};
    ::tcgetattr(e.slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(e.slave, TCSANOW, &raw);
    ::fcntl(e.master, F_SETFL, ::fcntl(e.master, F_GETFL) | O_NONBLOCK);
    ::fcntl(e.master, F_SETFD, FD_CLOEXEC);
    ::fcntl(e.slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);

    QuietUart(e.avr);
    e.uartInput = avr_io_getirq(e.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    avr_irq_register_notify(avr_io_getirq(e.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                            UartOutput, &e);
    avr_irq_register_notify(avr_io_getirq(e.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF),
                            UartXoff, &e);
    avr_irq_register_notify(avr_io_getirq(e.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON),
                            UartXon, &e);

    // Every write of the ports' registers, also one that changes nothing.
    for (const char port : {'B', 'D'}) {
        avr_irq_t* reg = avr_io_getirq(e.avr, AVR_IOCTL_IOPORT_GETIRQ(port), IOPORT_IRQ_REG_PORT);
        reg->flags &= ~static_cast<std::uint8_t>(IRQ_FLAG_FILTERED);
        avr_irq_register_notify(reg, PinsWritten, &e);
        avr_irq_register_notify(
            avr_io_getirq(e.avr, AVR_IOCTL_IOPORT_GETIRQ(port), IOPORT_IRQ_DIRECTION_ALL),
            PinsWritten, &e);
    }
    DriveBoard(e);
    avr_cycle_timer_register(e.avr, PollCycles, Poll, &e);

    std::printf("%s\n", name);
    std::fflush(stdout);
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    std::signal(SIGPIPE, SIG_IGN);

    int state = cpu_Running;
    while (!stopRequested.load() && state != cpu_Done && state != cpu_Crashed) {
        state = avr_run(e.avr);
        if (e.resetWanted) Reset(e);
    }
    if (e.pins) std::fclose(e.pins);
    if (state == cpu_Crashed) {
        std::fprintf(stderr, "trainer-adapter-sim: the firmware crashed\n");
        return 1;
    }
    return 0;
}
