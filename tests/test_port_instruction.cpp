// The port I/O instruction decoder and executor: every form from its encoded bytes, and what
// each does to the registers, the memory and the bus, byte by byte.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/port_instruction.h"

namespace {

using port_instruction::Decode;
using port_instruction::Decoded;
using port_instruction::Execute;
using port_instruction::Outcome;
using port_instruction::Registers;
using port_instruction::Segment;

// One row of the decode table: the encoded bytes and the fields Decode should give for them. In a
// row with length 0 only the length is checked, so its other columns are filled with zeros. The
// immediate counts only where the port is not in DX.
struct Form {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int length;  // 0: refused
    int width;
    bool in;
    bool string;
    bool rep;
    bool portInDx;
    int immediate;
};

const Form Forms[] = {
    {"in al,imm8", {0xE4, 0x79}, 2, 1, true, false, false, false, 0x79},
    {"in eax,imm8", {0xE5, 0x78}, 2, 4, true, false, false, false, 0x78},
    {"in ax,imm8", {0x66, 0xE5, 0x78}, 3, 2, true, false, false, false, 0x78},
    {"out imm8,al", {0xE6, 0x80}, 2, 1, false, false, false, false, 0x80},
    {"out imm8,eax", {0xE7, 0x80}, 2, 4, false, false, false, false, 0x80},
    {"out imm8,ax", {0x66, 0xE7, 0x80}, 3, 2, false, false, false, false, 0x80},
    {"in al,dx", {0xEC}, 1, 1, true, false, false, true, 0},
    {"in eax,dx", {0xED}, 1, 4, true, false, false, true, 0},
    {"in ax,dx", {0x66, 0xED}, 2, 2, true, false, false, true, 0},
    {"out dx,al", {0xEE}, 1, 1, false, false, false, true, 0},
    {"out dx,eax", {0xEF}, 1, 4, false, false, false, true, 0},
    {"out dx,ax", {0x66, 0xEF}, 2, 2, false, false, false, true, 0},
    {"insb", {0x6C}, 1, 1, true, true, false, true, 0},
    {"insd", {0x6D}, 1, 4, true, true, false, true, 0},
    {"insw", {0x66, 0x6D}, 2, 2, true, true, false, true, 0},
    {"outsb", {0x6E}, 1, 1, false, true, false, true, 0},
    {"outsd", {0x6F}, 1, 4, false, true, false, true, 0},
    {"outsw", {0x66, 0x6F}, 2, 2, false, true, false, true, 0},
    {"rep outsb", {0xF3, 0x6E}, 2, 1, false, true, true, true, 0},
    {"rep insb", {0xF3, 0x6C}, 2, 1, true, true, true, true, 0},
    {"rep outsw, prefixes either way", {0xF3, 0x66, 0x6F}, 3, 2, false, true, true, true, 0},
    {"rep outsw", {0x66, 0xF3, 0x6F}, 3, 2, false, true, true, true, 0},
    {"rep on out dx,al: ignored", {0xF3, 0xEE}, 2, 1, false, false, false, true, 0},
    {"REX before the opcode", {0x48, 0xEF}, 2, 4, false, false, false, true, 0},
    {"66 and REX.W: still 16 bits", {0x66, 0x48, 0xED}, 3, 2, true, false, false, true, 0},
    {"segment override on outsb", {0x64, 0x6E}, 2, 1, false, true, false, true, 0},
    {"ds override on outsb", {0x3E, 0x6E}, 2, 1, false, true, false, true, 0},
    {"66 twice", {0x66, 0x66, 0xEF}, 3, 2, false, false, false, true, 0},
    {"REX not right before the opcode", {0x48, 0x66, 0xEF}, 0, 0, false, false, false, false, 0},
    {"lock", {0xF0, 0xEE}, 0, 0, false, false, false, false, 0},
    {"repne outsb", {0xF2, 0x6E}, 0, 0, false, false, false, false, 0},
    {"mov [rax],eax", {0x89, 0x00}, 0, 0, false, false, false, false, 0},
    {"in al,imm8 cut short", {0xE4}, 0, 0, false, false, false, false, 0},
    {"only prefixes", {0x66, 0xF3}, 0, 0, false, false, false, false, 0},
    {"16 bytes of prefixes",
     {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
      0xEE},
     0,
     0,
     false,
     false,
     false,
     false,
     0},
    {"15 bytes with prefixes",
     {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0xEE},
     15,
     1,
     false,
     false,
     false,
     true,
     0},
};

TEST(PortInstruction, DecodesEveryForm) {
    for (const Form& f : Forms) {
        const Decoded d = Decode(f.bytes.data(), f.bytes.size());
        // A wrong length ends the whole test, since the other fields say nothing once the length
        // is off.
        ASSERT_EQ(d.length, f.length) << f.name;
        if (f.length == 0) continue;
        EXPECT_EQ(d.width, f.width) << f.name;
        EXPECT_EQ(d.in, f.in) << f.name;
        EXPECT_EQ(d.string, f.string) << f.name;
        EXPECT_EQ(d.rep, f.rep) << f.name;
        EXPECT_EQ(d.portInDx, f.portInDx) << f.name;
        if (!f.portInDx) {
            EXPECT_EQ(d.immediate, f.immediate) << f.name;
        }
    }
    // Segment and address size have no column in the table, so they are checked here. The
    // temporary vector lives until the end of the full expression, so its pointer holds for the
    // length of the call.
    EXPECT_EQ(Decode(std::vector<std::uint8_t>{0x64, 0x6E}.data(), 2).segment, Segment::Fs);
    EXPECT_EQ(Decode(std::vector<std::uint8_t>{0x65, 0x6E}.data(), 2).segment, Segment::Gs);
    EXPECT_TRUE(Decode(std::vector<std::uint8_t>{0x67, 0xF3, 0x6E}.data(), 3).address32);
}

TEST(PortInstruction, ReadsNoFurtherThanTheInstruction) {
    // The bytes after the instruction may be on a page that is not mapped.
    const std::uint8_t bytes[] = {0x66, 0xE7, 0x80};
    EXPECT_EQ(Decode(bytes, sizeof bytes).length, 3);
    // The 0x80 is still in the array just past the stated size. A decoder that read beyond the
    // size would find it and return 3 instead of refusing.
    EXPECT_EQ(Decode(bytes, 2).length, 0);
}

// A bus that logs each byte access, with a byte per port to read and a memory of its own.
struct Machine {
    // Ports outside this set are refused by Permitted. In and Out do not check it themselves, so
    // the log shows whatever Execute lets through.
    std::set<int> granted;
    // A port without an entry reads as 0xFF, like a bus that nothing drives.
    std::map<int, std::uint8_t> inputs;
    std::vector<std::pair<int, int>> log;  // (port, value written) or (port, -1) for a read
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(64, 0);
    // The address of memory[0]. With the 64 bytes above, addresses 0x1000 to 0x103F can be
    // reached.
    std::uint64_t memoryBase = 0x1000;

    bool Permitted(std::uint16_t port) const { return granted.count(port) != 0; }
    std::uint8_t In(std::uint16_t port) {
        // The read is logged before the lookup, so one from a port without an input shows up as
        // well.
        log.emplace_back(port, -1);
        auto it = inputs.find(port);
        return it == inputs.end() ? 0xFF : it->second;
    }
    void Out(std::uint16_t port, std::uint8_t value) { log.emplace_back(port, value); }
    bool Load(std::uint64_t address, std::uint8_t* bytes, int count) {
        // An access that is only partly inside is refused whole, with nothing copied: two bytes at
        // 0x103F would end at 0x1041, past the end at 0x1040. The lower bound has to be checked
        // before the subtraction below, which would wrap for a smaller address.
        if (address < memoryBase || address + count > memoryBase + memory.size()) return false;
        std::memcpy(bytes, memory.data() + (address - memoryBase), count);
        return true;
    }
    // Keeps the same bounds as Load, so a refused store leaves the memory as it was.
    bool Store(std::uint64_t address, const std::uint8_t* bytes, int count) {
        if (address < memoryBase || address + count > memoryBase + memory.size()) return false;
        std::memcpy(memory.data() + (address - memoryBase), bytes, count);
        return true;
    }
};

// Decodes and executes one instruction, changing the caller's registers and machine in place, so
// that calls in a row carry on from each other. The default batch is larger than any rep count in
// the tests that leave it out, so those finish in one call.
Outcome Perform(std::vector<std::uint8_t> bytes, Registers& r, Machine& m,
                std::uint64_t batch = 4096) {
    const Decoded d = Decode(bytes.data(), bytes.size());
    // An EXPECT rather than an ASSERT, because a fatal assertion can only be used in a function
    // that returns void.
    EXPECT_NE(d.length, 0);
    return Execute(d, r, m, batch);
}

TEST(PortInstruction, WideAccessesSplitIntoBytesLowFirst) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint64_t rax;
        std::uint64_t raxAfter;
        std::vector<std::pair<int, int>> log;
    };
    // All eight bytes differ, so a byte of rax that is wrongly changed or kept shows in the
    // result. Reading AX gives 0x42 from 888 and 0x78 from 889, low byte first, so the low word
    // becomes 0x7842 and the six bytes above it stay.
    const std::uint64_t upper = 0x1122334455667788u;
    const Case cases[] = {
        {"out dx,al", {0xEE}, 0xA5, 0xA5, {{888, 0xA5}}},
        {"out dx,ax", {0x66, 0xEF}, 0x0B5A, 0x0B5A, {{888, 0x5A}, {889, 0x0B}}},
        {"out dx,eax",
         {0xEF},
         0x0403020Bu,
         0x0403020Bu,
         {{888, 0x0B}, {889, 0x02}, {890, 0x03}, {891, 0x04}}},
        {"in al,dx keeps the rest of rax", {0xEC}, upper, 0x1122334455667742u, {{888, -1}}},
        {"in ax,dx keeps the rest of rax",
         {0x66, 0xED},
         upper,
         0x1122334455667842u,
         {{888, -1}, {889, -1}}},
        {"in eax,dx clears the upper half",
         {0xED},
         upper,
         0xFF0C7842u,
         {{888, -1}, {889, -1}, {890, -1}, {891, -1}}},
    };
    for (const Case& c : cases) {
        Machine m;
        m.granted = {888, 889, 890, 891};
        // Port 891 has no input on purpose: it reads 0xFF, which becomes the top byte of
        // 0xFF0C7842 in the four-byte read.
        m.inputs = {{888, 0x42}, {889, 0x78}, {890, 0x0C}};
        Registers r;
        r.rax = c.rax;
        r.rdx = 0xFFFF0000u | 888;  // only DX counts
        r.rip = 0x400000;
        EXPECT_EQ(Perform(c.bytes, r, m), Outcome::Done) << c.name;
        EXPECT_EQ(r.rax, c.raxAfter) << c.name;
        EXPECT_EQ(m.log, c.log) << c.name;
        EXPECT_EQ(r.rip, 0x400000 + c.bytes.size()) << c.name;
    }
}

TEST(PortInstruction, ImmediatePortsAndTheirLengths) {
    Machine m;
    // 0x81 is needed too, because the two-byte write to 0x80 spills over into it.
    m.granted = {0x79, 0x80, 0x81};
    m.inputs = {{0x79, 0x87}};
    Registers r;
    r.rip = 100;
    r.rax = 0x1234;
    EXPECT_EQ(Perform({0xE4, 0x79}, r, m), Outcome::Done);
    // Only AL is replaced, so 0x1234 becomes 0x1287. The write that follows takes its data from
    // this result: 0x87 goes to port 0x80 and 0x12 to 0x81.
    EXPECT_EQ(r.rax, 0x1287u);
    EXPECT_EQ(r.rip, 102u) << "in al,imm8 is two bytes long";
    EXPECT_EQ(Perform({0x66, 0xE7, 0x80}, r, m), Outcome::Done);
    EXPECT_EQ(r.rip, 105u);
    EXPECT_EQ(m.log, (std::vector<std::pair<int, int>>{{0x79, -1}, {0x80, 0x87}, {0x81, 0x12}}));
}

TEST(PortInstruction, EveryByteOfAWideAccessMustBeGranted) {
    Machine m;
    m.granted = {888, 889, 890};  // 891 missing
    Registers r;
    r.rdx = 890;
    r.rip = 7;
    // Port 890 itself is granted, so this fails only if the second byte's port is checked as well.
    // The log must stay empty, which means that all the ports are checked before the first byte
    // goes out.
    EXPECT_EQ(Perform({0x66, 0xEF}, r, m), Outcome::NotPermitted) << "890 and 891";
    EXPECT_EQ(Perform({0xEF}, r, m), Outcome::NotPermitted);
    EXPECT_TRUE(m.log.empty()) << "nothing reaches the bus";
    // A refused instruction leaves rip on itself, so it does not count as executed.
    EXPECT_EQ(r.rip, 7u);
    r.rdx = 888;
    // The same instruction passes at 888, where it touches 888 and 889, both granted.
    EXPECT_EQ(Perform({0x66, 0xEF}, r, m), Outcome::Done);
}

TEST(PortInstruction, StringFormsFollowRsiRdiRcxAndTheDirectionFlag) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // Counts only under a rep prefix. Plain outsb leaves 9 as it is, and insw still moves one
        // element with rcx 0.
        std::uint64_t rcx;
        bool down;
        std::uint64_t pointer;  // rsi for outs, rdi for ins, as an offset into the memory
        // The pointer moves by the width for each element: two words take it from 8 to 12, and
        // three bytes backwards from 4 take it to 1, one below the last byte used.
        std::uint64_t pointerAfter;
        std::uint64_t rcxAfter;
        std::vector<std::pair<int, int>> log;
    };
    const Case cases[] = {
        {"outsb", {0x6E}, 9, false, 4, 5, 9, {{888, 4}}},
        {"rep outsb", {0xF3, 0x6E}, 3, false, 4, 7, 0, {{888, 4}, {888, 5}, {888, 6}}},
        {"rep outsb backwards", {0xF3, 0x6E}, 3, true, 4, 1, 0, {{888, 4}, {888, 3}, {888, 2}}},
        {"rep outsb with rcx 0", {0xF3, 0x6E}, 0, false, 4, 4, 0, {}},
        {"rep outsw",
         {0xF3, 0x66, 0x6F},
         2,
         false,
         8,
         12,
         0,
         {{888, 8}, {889, 9}, {888, 10}, {889, 11}}},
        {"insb", {0x6C}, 5, false, 2, 3, 5, {{888, -1}}},
        {"rep insb backwards", {0xF3, 0x6C}, 2, true, 2, 0, 0, {{888, -1}, {888, -1}}},
        {"insw", {0x66, 0x6D}, 0, false, 2, 4, 0, {{888, -1}, {889, -1}}},
    };
    for (const Case& c : cases) {
        Machine m;
        m.granted = {888, 889};
        m.inputs = {{888, 0x42}, {889, 0x43}};
        // Each byte holds its own offset, so a value in the log tells which address it was loaded
        // from.
        for (std::size_t i = 0; i < m.memory.size(); ++i) m.memory[i] = static_cast<uint8_t>(i);
        // The string forms have no immediate, so the opcode is the last byte whatever prefixes
        // come before it.
        const bool in = c.bytes.back() == 0x6C || c.bytes.back() == 0x6D;
        Registers r;
        r.rdx = 888;
        r.rcx = c.rcx;
        r.rflags = c.down ? port_instruction::DirectionFlag : 0;
        (in ? r.rdi : r.rsi) = m.memoryBase + c.pointer;
        r.rip = 50;
        EXPECT_EQ(Perform(c.bytes, r, m), Outcome::Done) << c.name;
        EXPECT_EQ((in ? r.rdi : r.rsi) - m.memoryBase, c.pointerAfter) << c.name;
        EXPECT_EQ(r.rcx, c.rcxAfter) << c.name;
        EXPECT_EQ(m.log, c.log) << c.name;
        // This holds for a rep with rcx 0 too: it moves nothing, yet it is done and rip passes it.
        EXPECT_EQ(r.rip, 50 + c.bytes.size()) << c.name;
        // The first element lands at the starting pointer in either direction, so the 0x42 from
        // port 888 is there. For insw it is the low byte of the word.
        if (in && !c.log.empty()) {
            EXPECT_EQ(m.memory[c.pointer], 0x42) << c.name;
        }
    }
}

TEST(PortInstruction, ALongRepGoesOnWhereItLeftOff) {
    Machine m;
    m.granted = {888};
    for (std::size_t i = 0; i < m.memory.size(); ++i) m.memory[i] = static_cast<uint8_t>(i);
    Registers r;
    r.rdx = 888;
    r.rcx = 10;
    r.rsi = m.memoryBase;
    r.rip = 1;
    // Ten elements in batches of four take three calls, of 4, 4 and 2. Between calls the progress
    // is kept in the registers alone: rcx drops from 10 to 6 and rsi moves on, while rip stays so
    // that the same instruction runs again.
    EXPECT_EQ(Perform({0xF3, 0x6E}, r, m, 4), Outcome::Again);
    EXPECT_EQ(r.rcx, 6u);
    EXPECT_EQ(r.rip, 1u) << "the processor faults on it again";
    EXPECT_EQ(Perform({0xF3, 0x6E}, r, m, 4), Outcome::Again);
    EXPECT_EQ(Perform({0xF3, 0x6E}, r, m, 4), Outcome::Done);
    EXPECT_EQ(r.rip, 3u);
    ASSERT_EQ(m.log.size(), 10u);
    // The values must be 0 to 9 in order, which shows that no element is repeated or skipped where
    // one batch ends and the next begins.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(m.log[i].second, i);
}

// A rep that a batch ends just before its last element, or just on it: each takes the calls it
// needs, every element once, and the instruction ends only after its last one.
TEST(PortInstruction, ARepEndsOnlyAfterItsLastElementWhateverTheBatch) {
    struct Case {
        std::uint64_t count;
        int calls;  // Again on each but the last
    };
    constexpr std::uint64_t Batch = 4;
    // The calls are the count divided by the batch, rounded up: 4 elements take one call, 5 take
    // two, 8 take two and 9 take three. At 4 and 8 the batch runs out on the last element itself,
    // and the answer must be Done, not Again with nothing left to do.
    const Case cases[] = {{1, 1},         {Batch - 1, 1}, {Batch, 1},
                          {Batch + 1, 2}, {2 * Batch, 2}, {2 * Batch + 1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Machine m;
        m.granted = {888};
        for (std::size_t i = 0; i < m.memory.size(); ++i) m.memory[i] = static_cast<uint8_t>(i);
        Registers r;
        r.rdx = 888;
        r.rcx = c.count;
        r.rsi = m.memoryBase;
        r.rip = 1;
        // Runs one time fewer than there are calls, so not at all when a single call is enough.
        for (int call = 1; call < c.calls; ++call) {
            ASSERT_EQ(Perform({0xF3, 0x6E}, r, m, Batch), Outcome::Again) << call;
            EXPECT_EQ(r.rip, 1u);
        }
        EXPECT_EQ(Perform({0xF3, 0x6E}, r, m, Batch), Outcome::Done);
        EXPECT_EQ(r.rcx, 0u);
        EXPECT_EQ(r.rip, 3u);
        ASSERT_EQ(m.log.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(m.log[i].second, i);
    }
}

TEST(PortInstruction, AddressSize32UsesEsiAndEcx) {
    Machine m;
    m.granted = {888};
    m.memoryBase = 0x2000;
    Registers r;
    r.rdx = 888;
    r.rcx = 0xFFFFFFFF00000002u;  // ecx = 2
    r.rsi = 0xABCD000000002000u;  // esi = 0x2000
    EXPECT_EQ(Perform({0x67, 0xF3, 0x6E}, r, m), Outcome::Done);
    EXPECT_EQ(m.log.size(), 2u);
    // The whole register is compared: the 32-bit result 0x2002 is extended with zeros, so the old
    // upper half of rsi is gone. The same goes for rcx below.
    EXPECT_EQ(r.rsi, 0x2002u);
    EXPECT_EQ(r.rcx, 0u);
}

TEST(PortInstruction, SegmentOverrideAddsItsBase) {
    Machine m;
    m.granted = {888};
    m.memory[3] = 0x99;
    Registers r;
    r.rdx = 888;
    r.rsi = 3;
    // rsi alone is 3, far below the machine's memory. Only with the FS base added does it become
    // 0x1003, the address of memory[3].
    r.fsBase = m.memoryBase;
    EXPECT_EQ(Perform({0x64, 0x6E}, r, m), Outcome::Done);
    EXPECT_EQ(m.log, (std::vector<std::pair<int, int>>{{888, 0x99}}));
    // Only the offset moves on. The base is used for the address and must not end up in rsi.
    EXPECT_EQ(r.rsi, 4u);
}

TEST(PortInstruction, MemoryThatCannotBeReachedIsAFault) {
    Machine m;
    m.granted = {888};
    Registers r;
    r.rdx = 888;
    r.rsi = 0;  // outside the machine's memory
    r.rip = 9;
    // The byte is loaded before the port is written, so a failed load leaves the log empty and rip
    // on the instruction.
    EXPECT_EQ(Perform({0x6E}, r, m), Outcome::BadMemory);
    EXPECT_EQ(r.rip, 9u);
    EXPECT_TRUE(m.log.empty());
}

}  // namespace
