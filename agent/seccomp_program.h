#pragma once
// Seccomp filters written as rules with labels instead of jump offsets counted by hand: a
// Program appends classic BPF instructions to a caller's array, each jump naming the label it
// goes to, and Finish puts in the offsets once every label has its place. Freestanding (no C
// library, no allocation), for the agent as for the supervisor.
//
//   seccomp_program::Program p(buffer, capacity);
//   const auto allow = p.NewLabel();
//   p.LoadNumber();
//   p.JumpIfEqual(16, p.Next(), allow);     // ioctl goes on, anything else to `allow`
//   ...
//   p.Place(allow);
//   p.Return(seccomp_program::Allow);
//   const int length = p.Finish();           // -1: a label never placed, a jump too long, full

#include <stddef.h>
#include <stdint.h>

#include "agent/raw_syscalls.h"

namespace seccomp_program {

// struct sock_filter, as the kernel reads it.
struct Instruction {
    uint16_t code;
    uint8_t yes;
    uint8_t no;
    uint32_t k;
};
static_assert(sizeof(Instruction) == 8, "the kernel's sock_filter");

// The classic BPF codes that the filters use.
inline constexpr uint16_t LoadWord = 0x20;     // BPF_LD | BPF_W | BPF_ABS
inline constexpr uint16_t JumpEqual = 0x15;    // BPF_JMP | BPF_JEQ | BPF_K
inline constexpr uint16_t JumpAtLeast = 0x35;  // BPF_JMP | BPF_JGE | BPF_K
inline constexpr uint16_t JumpAlways = 0x05;   // BPF_JMP | BPF_JA
inline constexpr uint16_t ShiftRight = 0x74;   // BPF_ALU | BPF_RSH | BPF_K
inline constexpr uint16_t And = 0x54;          // BPF_ALU | BPF_AND | BPF_K
inline constexpr uint16_t ReturnValue = 0x06;  // BPF_RET | BPF_K

// The verdicts (SECCOMP_RET_*).
inline constexpr uint32_t Allow = raw::seccomp::ret_allow;
inline constexpr uint32_t Notify = raw::seccomp::ret_user_notif;
inline constexpr uint32_t Trap = raw::seccomp::ret_trap;    // | the SIGSYS's si_errno
inline constexpr uint32_t Error = raw::seccomp::ret_errno;  // | errno

// struct seccomp_data's fields.
inline constexpr uint32_t NumberAt = 0;
inline constexpr uint32_t ArchAt = 4;
inline constexpr uint32_t IpLowAt = 8;
inline constexpr uint32_t IpHighAt = 12;
inline constexpr uint32_t ArgLowAt(int n) {
    return 16 + 8 * static_cast<uint32_t>(n);
}
inline constexpr uint32_t ArgHighAt(int n) {
    return 20 + 8 * static_cast<uint32_t>(n);
}

inline constexpr uint32_t ArchX86_64 = raw::audit_arch_x86_64;
inline constexpr uint32_t X32Bit = raw::x32_syscall_bit;

class Program {
  public:
    // A label: where a jump goes. Next() is the instruction after the jump.
    struct Label {
        int id;
    };

    Program(Instruction* out, int capacity) : out_(out), capacity_(capacity) {}

    Label NewLabel() {
        if (labels_ >= MaxLabels) {
            failed_ = true;
            return Label{0};
        }
        place_[labels_] = -1;
        return Label{labels_++};
    }
    static Label Next() { return Label{-1}; }
    void Place(Label l) {
        if (l.id < 0 || l.id >= labels_ || place_[l.id] >= 0) {
            failed_ = true;
            return;
        }
        place_[l.id] = length_;
    }

    void Load(uint32_t at) { Add(LoadWord, 0, 0, at); }
    void LoadNumber() { Load(NumberAt); }
    void LoadArch() { Load(ArchAt); }
    void LoadArgLow(int n) { Load(ArgLowAt(n)); }
    void ShiftRightBy(uint32_t bits) { Add(ShiftRight, 0, 0, bits); }
    void AndWith(uint32_t mask) { Add(And, 0, 0, mask); }
    void Return(uint32_t verdict) { Add(ReturnValue, 0, 0, verdict); }
    void JumpIfEqual(uint32_t k, Label yes, Label no) { Jump(JumpEqual, k, yes, no); }
    void JumpIfAtLeast(uint32_t k, Label yes, Label no) { Jump(JumpAtLeast, k, yes, no); }
    void Goto(Label to) {
        Mark(to, 2);
        Add(JumpAlways, 0, 0, 0);
    }

    // The number of instructions, or -1 where the program cannot be made.
    int Finish() {
        if (failed_ || length_ > capacity_) return -1;
        for (int i = 0; i < fixCount_; ++i) {
            const Fix& f = fixes_[i];
            if (f.label < 0 || f.label >= labels_ || place_[f.label] < 0) return -1;
            const int distance = place_[f.label] - (f.at + 1);
            if (distance < 0) return -1;  // classic BPF jumps only forward
            Instruction& in = out_[f.at];
            if (f.which == 2) {
                in.k = static_cast<uint32_t>(distance);
            } else {
                if (distance > 255) return -1;
                (f.which == 0 ? in.yes : in.no) = static_cast<uint8_t>(distance);
            }
        }
        return length_;
    }

  private:
    static constexpr int MaxLabels = 64;
    static constexpr int MaxFixes = 256;
    struct Fix {
        int at;
        int label;
        int which;  // 0 the yes offset, 1 the no offset, 2 an unconditional jump's k
    };

    void Add(uint16_t code, uint8_t yes, uint8_t no, uint32_t k) {
        if (length_ < capacity_) out_[length_] = Instruction{code, yes, no, k};
        ++length_;
    }
    // The instruction about to be added jumps to `to` (Next: the offset stays 0).
    void Mark(Label to, int which) {
        if (to.id == -1) return;
        if (fixCount_ >= MaxFixes) {
            failed_ = true;
            return;
        }
        fixes_[fixCount_++] = Fix{length_, to.id, which};
    }
    void Jump(uint16_t code, uint32_t k, Label yes, Label no) {
        Mark(yes, 0);
        Mark(no, 1);
        Add(code, 0, 0, k);
    }

    Instruction* out_;
    int capacity_;
    int length_ = 0;
    int labels_ = 0;
    int place_[MaxLabels] = {};
    Fix fixes_[MaxFixes] = {};
    int fixCount_ = 0;
    bool failed_ = false;
};

// ---- the agent's trap ----

// The requests that the agent's trap serves in a static program.
struct TrapRequests {
    uint32_t writeData;
    uint32_t readData;
    uint32_t readStatus;
};

// ioctl of one of `requests` on a descriptor from `low` up, made anywhere but at the
// instruction after the gate's syscall (`gates`: the gate at each address the image may be
// placed at), gives SIGSYS with `trapData` in si_errno; everything else goes on to the filters
// installed before (so do other architectures' calls, which the supervisor's filter refuses).
// The number of instructions, or -1.
inline int AgentTrap(Instruction* out, int capacity, const uint64_t (&gates)[2], uint32_t low,
                     TrapRequests requests, uint32_t trapData) {
    constexpr auto Ioctl = static_cast<uint32_t>(raw::nr::ioctl);
    Program p(out, capacity);
    const auto allow = p.NewLabel();
    const auto check = p.NewLabel();
    const auto trap = p.NewLabel();
    p.LoadArch();
    p.JumpIfEqual(ArchX86_64, Program::Next(), allow);
    p.LoadNumber();
    p.JumpIfEqual(Ioctl, Program::Next(), allow);
    p.LoadArgLow(0);
    p.JumpIfAtLeast(low, Program::Next(), allow);
    p.LoadArgLow(1);
    p.JumpIfEqual(requests.writeData, check, Program::Next());
    p.JumpIfEqual(requests.readData, check, Program::Next());
    p.JumpIfEqual(requests.readStatus, check, allow);
    p.Place(check);
    const auto atFirst = p.NewLabel();
    const auto atSecond = p.NewLabel();
    p.Load(IpHighAt);
    p.JumpIfEqual(static_cast<uint32_t>(gates[0] >> 32), atFirst, Program::Next());
    p.JumpIfEqual(static_cast<uint32_t>(gates[1] >> 32), atSecond, trap);
    p.Place(atFirst);
    p.Load(IpLowAt);
    p.JumpIfEqual(static_cast<uint32_t>(gates[0]), allow, trap);
    p.Place(atSecond);
    p.Load(IpLowAt);
    p.JumpIfEqual(static_cast<uint32_t>(gates[1]), allow, trap);
    p.Place(trap);
    p.Return(Trap | trapData);
    p.Place(allow);
    p.Return(Allow);
    return p.Finish();
}

}  // namespace seccomp_program
