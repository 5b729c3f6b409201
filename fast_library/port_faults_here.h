#pragma once
// A faulting in or out instruction carried out in the program itself, from its signal's context,
// through the board's channel: the agent's SIGSEGV handler (agent/agent.cpp) and, in a program
// that has no agent, the fast library's (fast_library.cpp) are the same code, on a System of
// their own: the agent makes every system call from its gate, the library as it likes.
//
// Freestanding: no C library, no allocation, errno untouched.
//
// System is as fast_library/self_memory.h has it.
// Context is the signal's saved registers with the kernel's names (rax, rcx, rdx, rsi, rdi, rip,
// eflags), as port_instruction::RegistersOf takes them.

#include <stdint.h>

#include "agent/agent_image.h"
#include "agent/port_instruction.h"
#include "agent/raw_syscalls.h"
#include "fast_library/fast_ports.h"
#include "fast_library/self_memory.h"
#include "sim_board/board_channel.h"

namespace fast::here {

// The decoder's machine: the thread's grant from the State (a port from FastPorts up asked of
// the supervisor), the board through the channel, the program's memory through the kernel.
template <class System>
struct Machine {
    const State& state;
    sim::channel::Channel& board;
    int tid;
    bool Permitted(uint16_t address) const {
        const Grant grant = fast::Permitted(state, tid, address, 1);
        if (grant != Grant::Ask) return grant == Grant::Yes;
        agent::AskQuery query{address, 1};
        return System::Call(raw::nr::ioctl, -1, static_cast<long>(agent::AskRequest),
                            reinterpret_cast<long>(&query), 0, 0, 0) == 1;
    }
    uint8_t In(uint16_t address) { return sim::channel::PutIn(board, address); }
    void Out(uint16_t address, uint8_t value) { sim::channel::PutOut(board, address, value); }
    bool Load(uint64_t address, uint8_t* bytes, int count) const {
        return ReadSelf<System>(address, bytes, static_cast<uint64_t>(count));
    }
    bool Store(uint64_t address, const uint8_t* bytes, int count) const {
        return WriteSelf<System>(address, bytes, static_cast<uint64_t>(count));
    }
};

// Whether the fault at `m` was a permitted port instruction, now carried out (or carried out in
// part, for a rep form that goes on when the instruction faults again); the registers and rip
// moved on in `m`. False for anything else, which is the program's, `m` as it was but where a
// string form met memory it could not reach (its registers then say how far it came, as the
// processor's would).
template <class System, class Context>
bool CarryOut(const State& state, sim::channel::Channel& board, Context& m) {
    uint8_t code[port_instruction::MaxLength] = {};
    uint64_t available = 4096 - m.rip % 4096;
    const auto* at = reinterpret_cast<const volatile uint8_t*>(m.rip);
    if (available >= port_instruction::MaxLength) {
        // The instruction was fetched from here: its page is readable.
        for (int i = 0; i < port_instruction::MaxLength; ++i) code[i] = at[i];
        available = port_instruction::MaxLength;
    } else if (ReadSelf<System>(m.rip, code, port_instruction::MaxLength)) {
        available = port_instruction::MaxLength;
    } else {
        for (uint64_t i = 0; i < available; ++i) code[i] = at[i];
    }
    const port_instruction::Decoded d = port_instruction::Decode(code, available);
    if (d.length == 0) return false;
    port_instruction::Registers r = port_instruction::RegistersOf(m);
    if (d.segment == port_instruction::Segment::Fs)
        System::Call(raw::nr::arch_prctl, raw::arch::get_fs, reinterpret_cast<long>(&r.fsBase), 0,
                     0, 0, 0);
    if (d.segment == port_instruction::Segment::Gs)
        System::Call(raw::nr::arch_prctl, raw::arch::get_gs, reinterpret_cast<long>(&r.gsBase), 0,
                     0, 0, 0);
    // Where every thread has the same grant, any thread's entry answers for this one's.
    int tid = state.uniform.load(std::memory_order_acquire);
    if (tid == 0 || ThreadOf(state, tid) == nullptr)
        tid = static_cast<int>(System::Call(raw::nr::gettid, 0, 0, 0, 0, 0, 0));
    Machine<System> machine{state, board, tid};
    const port_instruction::Outcome outcome = port_instruction::Execute(d, r, machine);
    if (outcome == port_instruction::Outcome::NotPermitted) return false;
    port_instruction::PutBack(r, m);
    // Memory that a string form could not reach faults as the processor's access would have.
    return outcome != port_instruction::Outcome::BadMemory;
}

}  // namespace fast::here
