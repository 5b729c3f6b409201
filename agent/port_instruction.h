#pragma once
// The x86-64 port I/O instructions, decoded and carried out on a machine of the caller's: what
// a program's `in`, `out`, `ins` and `outs` do when the processor has refused them (the kernel
// granted no port) and something else performs them instead.
//
// Freestanding: no C library, no exceptions, no allocation, so that a stub with no C library at
// all (a signal handler mapped into a static program, say) can use it as well as the supervisor.
//
// The forms, in 64-bit mode:
//   E4 ib  in al, imm8        E5 ib  in eax, imm8  (66: ax)
//   E6 ib  out imm8, al       E7 ib  out imm8, eax (66: ax)
//   EC     in al, dx          ED     in eax, dx    (66: ax)
//   EE     out dx, al         EF     out dx, eax   (66: ax)
//   6C     insb               6D     insd          (66: insw)   to es:[rdi]
//   6E     outsb              6F     outsd         (66: outsw)  from ds:[rsi] (fs:/gs: allowed)
// with any number of prefixes before the opcode (up to the processor's 15 bytes in all): 66
// (16-bit operand), 67 (32-bit addresses: esi, edi, ecx), F3 (rep, repe: the string forms repeat
// rcx times), the segment overrides, and a REX prefix right before the opcode (it changes
// nothing: port I/O has no 64-bit form). LOCK (F0) and REPNE (F2) are refused, as are all other
// instructions.
//
// A wide access reaches the bus as the board's address decoder sees it: a 16-bit out to port P
// writes the low byte to P, then the high byte to P + 1; a 32-bit one P to P + 3. A wide in reads
// P first and assembles the bytes low to high. The processor checks every byte's port in the
// I/O permission bitmap, so a wide access is performed only when all of its ports are granted.
// An `in` to AL or AX leaves the rest of RAX as it was; one to EAX clears RAX's upper half.

#include <stddef.h>
#include <stdint.h>

namespace port_instruction {

// The longest instruction the processor accepts.
inline constexpr int MaxLength = 15;

enum class Segment : uint8_t { Default, Fs, Gs };

struct Decoded {
    int length = 0;  // bytes of the instruction; 0: not a port I/O instruction
    int width = 1;   // bytes per access: 1, 2 or 4
    bool in = false;
    bool string = false;                 // ins or outs
    bool rep = false;                    // F3: the string form repeats rcx times
    bool portInDx = false;               // the port is DX; otherwise `immediate`
    bool address32 = false;              // 67: the string form's esi, edi and ecx
    uint8_t immediate = 0;               // the port of the imm8 forms
    Segment segment = Segment::Default;  // outs's source segment
};

// Decodes the instruction at `bytes`, of which `available` can be read.
constexpr Decoded Decode(const uint8_t* bytes, size_t available) {
    Decoded d;
    bool operand16 = false;
    bool address32 = false;
    bool rep = false;
    Segment segment = Segment::Default;
    const size_t limit = available < MaxLength ? available : MaxLength;
    size_t i = 0;
    for (; i < limit; ++i) {
        const uint8_t b = bytes[i];
        if (b == 0x66) {
            operand16 = true;
        } else if (b == 0x67) {
            address32 = true;
        } else if (b == 0xF3) {
            rep = true;
        } else if (b == 0x2E || b == 0x36 || b == 0x3E || b == 0x26) {
            segment = Segment::Default;  // cs, ss, ds, es: a flat base of 0 in 64-bit mode
        } else if (b == 0x64) {
            segment = Segment::Fs;
        } else if (b == 0x65) {
            segment = Segment::Gs;
        } else {
            break;
        }
    }
    // A REX prefix counts only right before the opcode; the opcode must follow it.
    if (i < limit && (bytes[i] & 0xF0) == 0x40) ++i;
    if (i >= limit) return {};
    const uint8_t opcode = bytes[i];
    ++i;
    const int wide = operand16 ? 2 : 4;
    switch (opcode) {
        case 0xE4:
        case 0xE5:
        case 0xE6:
        case 0xE7:
            if (i >= limit) return {};
            d.immediate = bytes[i];
            ++i;
            d.in = opcode <= 0xE5;
            d.width = (opcode & 1) ? wide : 1;
            break;
        case 0xEC:
        case 0xED:
        case 0xEE:
        case 0xEF:
            d.portInDx = true;
            d.in = opcode <= 0xED;
            d.width = (opcode & 1) ? wide : 1;
            break;
        case 0x6C:
        case 0x6D:
        case 0x6E:
        case 0x6F:
            d.portInDx = true;
            d.string = true;
            d.in = opcode <= 0x6D;
            d.width = (opcode & 1) ? wide : 1;
            d.rep = rep;
            d.address32 = address32;
            d.segment = segment;
            break;
        default:
            return {};
    }
    d.length = static_cast<int>(i);
    return d;
}

// The registers an instruction reads and changes.
struct Registers {
    uint64_t rax = 0;
    uint64_t rcx = 0;
    uint64_t rdx = 0;
    uint64_t rsi = 0;
    uint64_t rdi = 0;
    uint64_t rip = 0;
    uint64_t rflags = 0;
    uint64_t fsBase = 0;  // for an outs with an fs: override
    uint64_t gsBase = 0;
};

// The registers an instruction uses, from a saved context with the kernel's names for them (a
// ptrace user_regs_struct, a signal's mcontext), and back: an instruction changes only these.
template <class Saved>
constexpr Registers RegistersOf(const Saved& saved) {
    Registers r;
    r.rax = saved.rax;
    r.rcx = saved.rcx;
    r.rdx = saved.rdx;
    r.rsi = saved.rsi;
    r.rdi = saved.rdi;
    r.rip = saved.rip;
    r.rflags = saved.eflags;
    return r;
}
template <class Saved>
constexpr void PutBack(const Registers& r, Saved& saved) {
    saved.rax = r.rax;
    saved.rcx = r.rcx;
    saved.rsi = r.rsi;
    saved.rdi = r.rdi;
    saved.rip = r.rip;
}

inline constexpr uint64_t DirectionFlag = 1u << 10;

// The port of each byte of a wide access, in the order the bus sees them: byte k of the value
// goes to (or comes from) port + k. Ports wrap at 65536 as the processor's address does.
constexpr uint16_t BytePort(uint16_t port, int k) {
    return static_cast<uint16_t>(port + k);
}

// How the instruction ended.
enum class Outcome {
    Done,          // carried out; rip is past it
    Again,         // a rep form with iterations left: carried out in part, rip unchanged, so
                   // that the processor faults on it again and it goes on (as an interrupt
                   // in the middle of a rep leaves it)
    NotPermitted,  // a port of the access is not granted: nothing was done
    BadMemory,     // the string form's memory could not be read or written: as a fault
};

// Carries out a decoded instruction on `machine`, which offers:
//   bool Permitted(uint16_t port);
//   uint8_t In(uint16_t port);
//   void Out(uint16_t port, uint8_t value);
//   bool Load(uint64_t address, uint8_t* bytes, int count);   // outs: the program's memory
//   bool Store(uint64_t address, const uint8_t* bytes, int count);  // ins
// A rep form does at most `batch` iterations per call (then Outcome::Again).
template <typename Machine>
Outcome Execute(const Decoded& d, Registers& r, Machine& machine, uint64_t batch = 4096) {
    const uint16_t port = d.portInDx ? static_cast<uint16_t>(r.rdx) : d.immediate;
    for (int k = 0; k < d.width; ++k) {
        if (!machine.Permitted(BytePort(port, k))) return Outcome::NotPermitted;
    }
    if (!d.string) {
        if (d.in) {
            uint32_t value = 0;
            for (int k = 0; k < d.width; ++k)
                value |= static_cast<uint32_t>(machine.In(BytePort(port, k))) << (8 * k);
            if (d.width == 1) {
                r.rax = (r.rax & ~uint64_t{0xFF}) | value;
            } else if (d.width == 2) {
                r.rax = (r.rax & ~uint64_t{0xFFFF}) | value;
            } else {
                r.rax = value;  // a 32-bit result clears the upper half
            }
        } else {
            const uint32_t value = static_cast<uint32_t>(r.rax);
            for (int k = 0; k < d.width; ++k)
                machine.Out(BytePort(port, k), static_cast<uint8_t>(value >> (8 * k)));
        }
        r.rip += static_cast<uint64_t>(d.length);
        return Outcome::Done;
    }
    const uint64_t mask = d.address32 ? 0xFFFFFFFFu : ~uint64_t{0};
    uint64_t count = d.rep ? (r.rcx & mask) : 1;
    const uint64_t step = static_cast<uint64_t>(d.width);
    const bool down = (r.rflags & DirectionFlag) != 0;
    uint64_t& pointer = d.in ? r.rdi : r.rsi;
    const uint64_t base = d.in ? 0
                               : (d.segment == Segment::Fs   ? r.fsBase
                                  : d.segment == Segment::Gs ? r.gsBase
                                                             : 0);
    uint64_t done = 0;
    while (count > 0 && done < batch) {
        uint8_t bytes[4] = {0, 0, 0, 0};
        const uint64_t at = base + (pointer & mask);
        if (d.in) {
            for (int k = 0; k < d.width; ++k) bytes[k] = machine.In(BytePort(port, k));
            if (!machine.Store(at, bytes, d.width)) return Outcome::BadMemory;
        } else {
            if (!machine.Load(at, bytes, d.width)) return Outcome::BadMemory;
            for (int k = 0; k < d.width; ++k) machine.Out(BytePort(port, k), bytes[k]);
        }
        pointer = (down ? pointer - step : pointer + step) & mask;  // esi, edi: upper half cleared
        --count;
        ++done;
        if (d.rep) r.rcx = count;  // 32-bit address size: ecx, with rcx's upper half cleared
    }
    if (count > 0) return Outcome::Again;
    r.rip += static_cast<uint64_t>(d.length);
    return Outcome::Done;
}

}  // namespace port_instruction
