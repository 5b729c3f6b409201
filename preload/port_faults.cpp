#include "preload/port_faults.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/user.h>

#include <cstdint>
#include <cstring>

#include "preload/remote_memory.h"

namespace preload {
namespace {

// One decoded in, out, ins or outs instruction.
struct PortInstruction {
    bool in = false;
    bool string = false;
    bool repeat = false;
    bool wideAddresses = true;  // 64-bit RSI, RDI and RCX; 32-bit after an address-size prefix
    int width = 1;              // bytes a transfer
    int length = 0;             // bytes of the instruction
    int segment = 0;            // 0, or the FS or GS prefix byte for outs's source
    bool immediate = false;
    std::uint16_t immediatePort = 0;
};

constexpr int LongestInstruction = 15;

// Decodes the instruction's bytes (`size` of them could be read); false for anything that is not
// a port instruction.
bool Decode(const std::uint8_t* code, std::size_t size, PortInstruction& d) {
    bool operand16 = false;
    std::size_t i = 0;
    for (; i < size; ++i) {
        const std::uint8_t b = code[i];
        if (b == 0x66) {
            operand16 = true;
        } else if (b == 0x67) {
            d.wideAddresses = false;
        } else if (b == 0xF3 || b == 0xF2) {
            d.repeat = true;
        } else if (b == 0x64 || b == 0x65) {
            d.segment = b;
        } else if (b == 0x2E || b == 0x36 || b == 0x3E || b == 0x26) {
            // no base in 64-bit mode
        } else if ((b & 0xF0) == 0x40) {
            // REX: no meaning for these instructions
        } else {
            break;
        }
    }
    if (i >= size) return false;
    const std::uint8_t op = code[i];
    const int wide = operand16 ? 2 : 4;
    switch (op) {
        case 0xE4:
        case 0xE5:
        case 0xE6:
        case 0xE7:
            if (i + 1 >= size) return false;
            d.immediate = true;
            d.immediatePort = code[i + 1];
            d.in = op == 0xE4 || op == 0xE5;
            d.width = (op & 1) ? wide : 1;
            d.length = static_cast<int>(i) + 2;
            break;
        case 0xEC:
        case 0xED:
        case 0xEE:
        case 0xEF:
            d.in = op == 0xEC || op == 0xED;
            d.width = (op & 1) ? wide : 1;
            d.length = static_cast<int>(i) + 1;
            break;
        case 0x6C:
        case 0x6D:
        case 0x6E:
        case 0x6F:
            d.string = true;
            d.in = op == 0x6C || op == 0x6D;
            d.width = (op & 1) ? wide : 1;
            d.length = static_cast<int>(i) + 1;
            break;
        default:
            return false;
    }
    if (!d.string) d.repeat = false;
    return true;
}

// The instruction's bytes at the address: as many as can be read, up to the longest form.
std::size_t ReadCode(pid_t tid, std::uint64_t at, std::uint8_t* code) {
    if (ReadRemote(tid, at, code, LongestInstruction)) return LongestInstruction;
    const std::size_t toPageEnd = 4096 - at % 4096;
    if (toPageEnd < LongestInstruction && ReadRemote(tid, at, code, toPageEnd)) return toPageEnd;
    return 0;
}

std::uint32_t InValue(port::Backend& bus, std::uint16_t address, int width) {
    std::uint32_t value = 0;
    for (int b = 0; b < width; ++b)
        value |= static_cast<std::uint32_t>(bus.In(static_cast<std::uint16_t>(address + b)))
                 << (8 * b);
    return value;
}

void OutValue(port::Backend& bus, std::uint16_t address, int width, std::uint32_t value) {
    for (int b = 0; b < width; ++b)
        bus.Out(static_cast<std::uint16_t>(address + b),
                static_cast<std::uint8_t>(value >> (8 * b)));
}

// An in's value into AL, AX or EAX, as the processor writes them (EAX clears RAX's top half).
void PutAccumulator(user_regs_struct& r, int width, std::uint32_t value) {
    if (width == 4) {
        r.rax = value;
    } else if (width == 2) {
        r.rax = (r.rax & ~0xFFFFull) | value;
    } else {
        r.rax = (r.rax & ~0xFFull) | value;
    }
}

// The most transfers of a rep string instruction carried out in one stop: the rest faults
// again at the same instruction, with RCX counting what is left, as an interrupted rep does.
constexpr std::uint64_t TransfersAStop = 4096;

// The string forms: false where the program's memory failed it (the registers then count what
// was done).
bool CarryOutString(pid_t tid, user_regs_struct& r, const PortInstruction& d, port::Backend& bus,
                    std::uint16_t port, bool& complete) {
    const std::uint64_t mask = d.wideAddresses ? ~0ull : 0xFFFFFFFFull;
    std::uint64_t count = d.repeat ? (r.rcx & mask) : 1;
    complete = count <= TransfersAStop;
    if (!complete) count = TransfersAStop;
    const bool down = (r.eflags & 0x400) != 0;  // the direction flag
    const std::uint64_t step = static_cast<std::uint64_t>(d.width);
    auto& index = d.in ? r.rdi : r.rsi;
    std::uint64_t base = 0;
    if (!d.in && d.segment == 0x64) base = r.fs_base;
    if (!d.in && d.segment == 0x65) base = r.gs_base;
    bool ok = true;
    std::uint64_t done = 0;
    for (; done < count; ++done) {
        const std::uint64_t at = base + (index & mask);
        std::uint32_t value = 0;
        if (d.in) {
            value = InValue(bus, port, d.width);
            if (!WriteRemote(tid, at, &value, step)) {
                ok = false;
                break;
            }
        } else {
            if (!ReadRemote(tid, at, &value, step)) {
                ok = false;
                break;
            }
            OutValue(bus, port, d.width, value);
        }
        index = (down ? index - step : index + step) & mask;
        if (d.repeat) r.rcx = (r.rcx - 1) & mask;
    }
    if (!ok) complete = false;
    return ok;
}

}  // namespace

bool CarryOutPortFault(pid_t tid, const Tracees& tracees, port::Backend& bus) {
    siginfo_t info{};
    if (::ptrace(PTRACE_GETSIGINFO, tid, nullptr, &info) != 0 || info.si_code != SI_KERNEL)
        return false;
    user_regs_struct r{};
    if (::ptrace(PTRACE_GETREGS, tid, nullptr, &r) != 0) return false;
    std::uint8_t code[LongestInstruction] = {};
    PortInstruction d;
    if (!Decode(code, ReadCode(tid, r.rip, code), d)) return false;
    const std::uint16_t port =
        d.immediate ? d.immediatePort : static_cast<std::uint16_t>(r.rdx & 0xFFFF);
    if (!tracees.Permitted(tid, port, static_cast<unsigned>(d.width))) return false;
    bool complete = true;
    if (d.string) {
        if (!CarryOutString(tid, r, d, bus, port, complete)) {
            ::ptrace(PTRACE_SETREGS, tid, nullptr, &r);
            return false;
        }
    } else if (d.in) {
        PutAccumulator(r, d.width, InValue(bus, port, d.width));
    } else {
        OutValue(bus, port, d.width, static_cast<std::uint32_t>(r.rax));
    }
    if (complete) r.rip += static_cast<std::uint64_t>(d.length);
    return ::ptrace(PTRACE_SETREGS, tid, nullptr, &r) == 0;
}

}  // namespace preload
