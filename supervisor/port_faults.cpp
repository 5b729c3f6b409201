#include "supervisor/port_faults.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/user.h>

#include <cstdint>

#include "agent/port_instruction.h"
#include "supervisor/remote_memory.h"

namespace supervisor {
namespace {

// The stopped thread as the decoder's machine: its grant, the board and its memory.
struct TracedMachine {
    pid_t tid;
    const Tracees& tracees;
    port::Backend& bus;
    bool Permitted(std::uint16_t address) const { return tracees.Permitted(tid, address, 1); }
    std::uint8_t In(std::uint16_t address) { return bus.In(address); }
    void Out(std::uint16_t address, std::uint8_t value) { bus.Out(address, value); }
    bool Load(std::uint64_t address, std::uint8_t* bytes, int count) const {
        return ReadRemote(tid, address, bytes, static_cast<std::size_t>(count));
    }
    bool Store(std::uint64_t address, const std::uint8_t* bytes, int count) const {
        return WriteRemote(tid, address, bytes, static_cast<std::size_t>(count));
    }
};

// The instruction's bytes at the address: as many as can be read, up to the longest form.
std::size_t ReadCode(pid_t tid, std::uint64_t at, std::uint8_t* code) {
    constexpr std::size_t Longest = port_instruction::MaxLength;
    if (ReadRemote(tid, at, code, Longest)) return Longest;
    const std::size_t toPageEnd = 4096 - at % 4096;
    if (toPageEnd < Longest && ReadRemote(tid, at, code, toPageEnd)) return toPageEnd;
    return 0;
}

}  // namespace

bool CarryOutPortFault(pid_t tid, const Tracees& tracees, port::Backend& bus) {
    siginfo_t info{};
    if (::ptrace(PTRACE_GETSIGINFO, tid, nullptr, &info) != 0 || info.si_code != SI_KERNEL)
        return false;
    user_regs_struct regs{};
    if (::ptrace(PTRACE_GETREGS, tid, nullptr, &regs) != 0) return false;
    std::uint8_t code[port_instruction::MaxLength] = {};
    const port_instruction::Decoded d =
        port_instruction::Decode(code, ReadCode(tid, regs.rip, code));
    if (d.length == 0) return false;
    port_instruction::Registers r = port_instruction::RegistersOf(regs);
    r.fsBase = regs.fs_base;
    r.gsBase = regs.gs_base;
    TracedMachine machine{tid, tracees, bus};
    const port_instruction::Outcome outcome = port_instruction::Execute(d, r, machine);
    if (outcome == port_instruction::Outcome::NotPermitted) return false;
    port_instruction::PutBack(r, regs);
    if (::ptrace(PTRACE_SETREGS, tid, nullptr, &regs) != 0) return false;
    // Memory that a string form could not reach faults as the processor's access would have.
    return outcome != port_instruction::Outcome::BadMemory;
}

}  // namespace supervisor
