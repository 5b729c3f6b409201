/*
 * Reads the parallel ports from the parport driver's /proc tree and decides which device serves
 * each LPT. ListParports builds the sorted list through a LinuxIo, and AssignLpts combines it with
 * the mappings given by hand, without touching the system. Mappings are placed first, so that the
 * match by address can see which LPTs and devices are already spoken for. Devices are compared by
 * their path as text.
 */
#include "port/linux/parport_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "port/registers.h"
#include "rt/said.h"

namespace port {
namespace {

// N of parportN, or -1 for any other name.
long ParportNumber(const std::string& name) {
    const std::string prefix = "parport";
    // The name must be longer than the prefix, so a bare "parport" gives -1 as well; without this
    // it would pass the digit loop and count as port 0.
    if (name.size() <= prefix.size() || name.rfind(prefix, 0) != 0) return -1;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
    }
    return std::strtol(name.c_str() + prefix.size(), nullptr, 10);
}

// The first number in a /proc file such as base-addr ("888\t1912"), or nullopt.
std::optional<long> FirstNumber(LinuxIo& io, const std::string& path) {
    const auto text = io.ReadText(path);
    if (!text) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(text->c_str(), &end, 10);
    // strtol leaves end at the start when it finds no number, which tells a text such as "none"
    // from a real 0.
    if (end == text->c_str()) return std::nullopt;
    return value;
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n");
    // Text of nothing but blanks has no first character to cut from.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

}  // namespace

bool ParportInfo::Bidirectional() const {
    // Commas at both ends let the first and last modes match as whole words: "PCSPP,EPP" becomes
    // ",PCSPP,EPP,", where ",EPP," is found but ",ECP," is not.
    std::string list = "," + modes + ",";
    for (const char* mode : {",TRISTATE,", ",EPP,", ",ECP,"}) {
        if (list.find(mode) != std::string::npos) return true;
    }
    return false;
}

std::optional<std::vector<ParportInfo>> ListParports(LinuxIo& io) {
    const auto names = io.ListDirectory(ParportProc);
    if (!names) return std::nullopt;
    std::vector<ParportInfo> found;
    for (const std::string& name : *names) {
        if (ParportNumber(name) < 0) continue;
        const std::string dir = ParportProc + "/" + name + "/";
        const auto base = FirstNumber(io, dir + "base-addr");
        // A port without a readable base address is left out, since it could not be matched to an
        // LPT; missing modes, IRQ or DMA only get defaults.
        if (!base) continue;
        ParportInfo info;
        info.name = name;
        info.base = *base;
        info.modes = Trimmed(io.ReadText(dir + "modes").value_or(""));
        info.irq = FirstNumber(io, dir + "irq").value_or(-1);
        info.dma = FirstNumber(io, dir + "dma").value_or(-1);
        found.push_back(info);
    }
    // Compared by number because text order would put parport10 before parport2.
    std::sort(found.begin(), found.end(), [](const ParportInfo& a, const ParportInfo& b) {
        return ParportNumber(a.name) < ParportNumber(b.name);
    });
    return found;
}

LptAssignment AssignLpts(const std::vector<ParportInfo>& found,
                         const std::vector<PpdevMapping>& byHand) {
    LptAssignment result;
    for (const PpdevMapping& m : byHand) {
        // The LPT number becomes an array index below, so anything outside 1 to 3 is dropped here.
        // If two mappings name the same LPT, the later one wins.
        if (m.lpt < 1 || m.lpt > 3) continue;
        result.device[m.lpt - 1] = m.device;
        result.byHand[m.lpt - 1] = true;
    }
    for (int i = 0; i < PortCount; ++i) {
        if (result.byHand[i]) continue;
        for (const ParportInfo& f : found) {
            if (f.base != Bases[i]) continue;
            // A device at this LPT's address may already be mapped elsewhere. With parport0 at
            // LPT1's base and --ppdev=LPT2:/dev/parport0, LPT1 keeps an empty device, is marked as
            // taken and gets a notice.
            const auto taker = std::find_if(byHand.begin(), byHand.end(),
                                            [&](const auto& m) { return m.device == f.Device(); });
            if (taker == byHand.end()) {
                result.device[i] = f.Device();
            } else {
                result.taken[i] = true;
                result.notices.push_back(
                    PortName(i) + ": " + f.Device() +
                    rt::Said(", the port at its address, serves LPT",
                             ", el puerto de su dirección, sirve LPT") +
                    std::to_string(taker->lpt) + rt::Said(" by --ppdev=LPT", " por --ppdev=LPT") +
                    std::to_string(taker->lpt) + ":" + f.Device() + "; LPT" +
                    std::to_string(i + 1) +
                    rt::Said(" has no port: its writes go nowhere and its reads give 255",
                             " no tiene puerto: sus escrituras no van a ninguna parte y sus "
                             "lecturas dan 255"));
            }
        }
    }
    return result;
}

std::string HexAddress(long value) {
    char text[24];
    // 888 gives "&H378". Even a 64-bit value needs only 19 of the 24 bytes, with the prefix and
    // the final zero.
    std::snprintf(text, sizeof text, "&H%lX", value);
    return text;
}

}  // namespace port
