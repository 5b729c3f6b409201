#pragma once
// The standard PC parallel port as the trainer board sees it: register offsets, the three base
// addresses, the two fixed control codes and the mask from control-line states to a register
// byte.

#include <cstdint>
#include <string>

#include "rt/checked.h"

namespace port {

using Address = std::int16_t;  // I/O addresses are 16-bit signed integers
using Byte = std::uint8_t;

inline constexpr Address LPT1Base = 888;  // &H378
inline constexpr Address LPT2Base = 956;  // &H3BC
inline constexpr Address LPT3Base = 632;  // &H278
// The number of ports, LPT1-LPT3: every table of ports has this many entries.
inline constexpr int PortCount = 3;
inline constexpr Address Bases[PortCount] = {LPT1Base, LPT2Base, LPT3Base};
// The three ports as the windows name them (and the VCD's scopes), in the order of Bases.
inline constexpr const char* PortNames[PortCount] = {"LPT1 &H378", "LPT2 &H3BC", "LPT3 &H278"};

// "LPT2 (956, &H3BC)": how messages name port 0, 1 or 2.
std::string PortName(int index);

inline constexpr int DataOffset = 0;
inline constexpr int StatusOffset = 1;
inline constexpr int ControlOffset = 2;

// Control register bits: 0-3 are lines C0-C3 (the port inverts C0, C1 and C3 at the pins),
// 4 enables the port's interrupt and is never set by the panel, 5 is the data-line direction.
inline constexpr Byte ControlLineBits = 0x0F;
inline constexpr Byte ControlDirection = 0x20;  // 1 = data lines are inputs

inline constexpr Byte ControlIdle = 11;        // &H0B: data lines out, C0-C3 low
inline constexpr Byte ControlReadMode = 43;    // &H2B: ControlIdle plus the direction bit
inline constexpr Byte ControlInvertMask = 11;  // &H0B: the bits the port inverts at the pins

// The data register lies at the base itself.
inline Address DataRegister(Address base) {
    return base;
}

// PortBase + 2, formed afresh at every access in 16-bit signed arithmetic that traps.
inline Address ControlRegister(Address base) {
    return rt::CheckedAdd<Address>(base, ControlOffset);
}

// The byte written for a control-line state: the XOR undoes the port's inversion of bits 0, 1
// and 3, so each set bit of the latch puts its pin high. Traps if the result is not a byte.
inline Byte ControlByte(long long controlLatch) {
    return rt::Narrow<Byte>(controlLatch ^ ControlInvertMask);
}

// The level of control line k (0..3) at the connector for a control register byte.
inline bool ControlPinHigh(Byte controlRegister, int line) {
    const Byte bit = static_cast<Byte>(1u << line);
    return ((controlRegister ^ ControlInvertMask) & bit) != 0;
}

inline bool DataLinesAreInputs(Byte controlRegister) {
    return (controlRegister & ControlDirection) != 0;
}

// Finds which of the three ports (0 = LPT1, 1 = LPT2, 2 = LPT3) and which register offset an
// I/O address is; false for an address that is none of their nine registers.
inline bool DecodeRegister(std::uint16_t address, int& portIndex, int& offset) {
    for (int i = 0; i < PortCount; ++i) {
        const int relative =
            static_cast<int>(address) - static_cast<int>(static_cast<std::uint16_t>(Bases[i]));
        if (relative >= DataOffset && relative <= ControlOffset) {
            portIndex = i;
            offset = relative;
            return true;
        }
    }
    return false;
}

}  // namespace port
