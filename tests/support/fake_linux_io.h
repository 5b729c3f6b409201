#pragma once
// A stand-in for the Linux kernel behind the ppdev and direct backends, behaving as the
// parport_pc and ppdev drivers of Debian 12's kernel do (watched under QEMU, tests/system/):
// - /proc/sys/dev/parport lists each port, parportN, with its base-addr;
// - every ioctl but the mode calls fails with EINVAL until PPCLAIM;
// - PPCLAIM registers the opener (exclusively after PPEXCL: ENXIO while anyone else has the port
//   registered, and for anyone else while it is held so) and writes the control register twice,
//   restoring the saved state &H0C (data lines out) and then enabling the interrupt; with an
//   interrupt line both writes carry bit 4, and so does every later control write;
// - PPWCONTROL keeps only bits 0-3; a set bit 5 first switches the data lines to input (one
//   write of its own), and a later byte without it does not switch them back;
// - PPDATADIR switches the data lines, to input for nonzero and to output for 0, with one write;
// - a port without bidirectional mode ignores the direction bit;
// - PPRELEASE and close write nothing;
// - /proc/sys/dev/parport/parportN also gives modes, irq and dma, and devices/ names each
//   registered device (lp0 for the printer driver, ppdevN for an opener of /dev/parportN) and,
//   in devices/active, the one that has the port claimed;
// - /proc/PID/fd and /proc/PID/comm tell which process has which file open; /proc/self/status
//   gives the capabilities, /sys/kernel/security/lockdown the lockdown mode when there is one.
// Each register access is recorded as a token like the QEMU test's: "W2=0b" writes &H0B to the
// control register (offset 2), "R0=ff" reads the data register.

#include <gtest/gtest.h>
#include <linux/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "port/linux/linux_io.h"

namespace testing_support {

struct FakePort {
    std::string name;  // parportN; its device is /dev/parportN
    long base = 0;
    bool tristate = true;              // has PS/2 (bidirectional) mode
    bool interrupt = false;            // has an interrupt line
    bool deviceNode = true;            // false while ppdev is not loaded
    bool permitted = true;             // false for a user not in group lp
    bool vanished = false;             // the card is gone: every ioctl fails with ENODEV
    long irq = 7;                      // the IRQ that /proc lists while there is an interrupt line
    std::vector<std::string> holders;  // kernel drivers registered on the port, e.g. "lp0"
    std::string active;                // the device that has the port claimed

    std::uint8_t control = 0x0C;
    std::uint8_t data = 0;
    std::uint8_t board = 0;  // what the board drives onto the data lines
    std::vector<std::string> traffic;
    int registered = 0;
    bool heldExclusively = false;

    bool Reverse() const { return (control & 0x20) != 0; }
    std::uint8_t Writable() const { return 0xCF | (tristate ? 0x20 : 0) | (interrupt ? 0x10 : 0); }

    void Record(char kind, int offset, std::uint8_t value) {
        char token[8];
        std::snprintf(token, sizeof token, "%c%d=%02x", kind, offset, value);
        traffic.push_back(token);
    }
    // The driver's one way of changing the control register: the masked bits take the value,
    // the others keep the driver's copy, and bits the port cannot hold stay clear.
    void Frob(std::uint8_t mask, std::uint8_t value) {
        control = ((control & ~mask) ^ value) & Writable();
        Record('W', 2, control);
    }
    std::uint8_t ReadData() {
        const std::uint8_t value = Reverse() ? board : data;
        Record('R', 0, value);
        return value;
    }
};

struct FakeKernel {
    bool parportLoaded = true;
    std::deque<FakePort> ports;  // references stay valid as ports are added
    // The direct backend's side.
    int iopermError = 0;  // EPERM for a user without CAP_SYS_RAWIO, ENOSYS without ioperm
    std::set<std::uint16_t> granted;
    std::vector<std::string> forbiddenCalls;  // PPSETMODE, PPNEGOT
    int openFiles = 0;
    std::uint64_t capabilities = 0;       // CapEff: bit 17 is CAP_SYS_RAWIO
    std::optional<std::string> lockdown;  // e.g. "[none] integrity confidentiality"
    struct Process {
        int pid;
        std::string comm;
        std::vector<std::string> files;  // what its fds 0, 1, ... name
    };
    std::vector<Process> processes;  // the other processes that /proc shows

    FakePort& Add(const std::string& name, long base) {
        ports.push_back(FakePort{});
        ports.back().name = name;
        ports.back().base = base;
        return ports.back();
    }
    FakePort& Port(const std::string& name) {
        for (FakePort& p : ports) {
            if (p.name == name) return p;
        }
        ADD_FAILURE() << "no fake port " << name;
        return ports.front();
    }
    FakePort* AtAddress(std::uint16_t address, int& offset) {
        for (FakePort& p : ports) {
            offset = address - static_cast<int>(p.base);
            if (offset >= 0 && offset <= 2) return &p;
        }
        return nullptr;
    }
};

class FakeLinuxIo : public port::LinuxIo {
  public:
    explicit FakeLinuxIo(std::shared_ptr<FakeKernel> kernel) : k_(std::move(kernel)) {}

    int Open(const std::string& path) override {
        for (std::size_t i = 0; i < k_->ports.size(); ++i) {
            FakePort& p = k_->ports[i];
            if ("/dev/" + p.name != path || !p.deviceNode) continue;
            if (!p.permitted) return -EACCES;
            files_[next_] = File{i};
            ++k_->openFiles;
            return next_++;
        }
        return -ENOENT;
    }

    void Close(int fd) override {
        auto it = files_.find(fd);
        if (it == files_.end()) return ADD_FAILURE() << "close of a file not open";
        Unregister(it->second);
        files_.erase(it);
        --k_->openFiles;
    }

    int Ioctl(int fd, unsigned long request, void* argument) override {
        auto it = files_.find(fd);
        if (it == files_.end()) return -EBADF;
        File& f = it->second;
        FakePort& p = k_->ports[f.port];
        if (p.vanished) return -ENODEV;
        switch (request) {
            case PPSETMODE:
                k_->forbiddenCalls.push_back("PPSETMODE");
                return 0;
            case PPNEGOT:
                k_->forbiddenCalls.push_back("PPNEGOT");
                return f.claimed ? 0 : -EINVAL;
            case PPGETMODES:
                *static_cast<unsigned int*>(argument) =
                    PARPORT_MODE_PCSPP | (p.tristate ? PARPORT_MODE_TRISTATE : 0);
                return 0;
            case PPEXCL:
                if (f.registered) return -EINVAL;
                f.exclusive = true;
                return 0;
            case PPCLAIM:
                if (!f.registered) {
                    if (p.heldExclusively || (f.exclusive && p.registered > 0)) return -ENXIO;
                    f.registered = true;
                    ++p.registered;
                    p.holders.push_back("ppdev" + p.name.substr(7));
                    p.heldExclusively = f.exclusive;
                }
                f.claimed = true;
                p.active = "ppdev" + p.name.substr(7);
                p.control = 0x0C | (p.interrupt ? 0x10 : 0);  // the state saved at registration
                p.Record('W', 2, p.control);
                p.Frob(0x10, 0x10);  // the interrupt enabled
                return 0;
            default:
                break;
        }
        if (!f.claimed) return -EINVAL;
        const auto byte = [argument] { return *static_cast<unsigned char*>(argument); };
        switch (request) {
            case PPRELEASE:
                f.claimed = false;
                p.active.clear();
                return 0;
            case PPWDATA:
                p.data = byte();
                p.Record('W', 0, p.data);
                return 0;
            case PPRDATA:
                *static_cast<unsigned char*>(argument) = p.ReadData();
                return 0;
            case PPWCONTROL:
                if (byte() & 0x20) p.Frob(0x20, 0x20);
                p.Frob(0x0F, byte() & 0x0F);
                return 0;
            case PPRCONTROL:
                *static_cast<unsigned char*>(argument) = p.control & 0x0F;
                return 0;
            case PPRSTATUS:
                *static_cast<unsigned char*>(argument) = 0x78;
                p.Record('R', 1, 0x78);
                return 0;
            case PPDATADIR:
                p.Frob(0x20, *static_cast<int*>(argument) ? 0x20 : 0);
                return 0;
            default:
                return -EINVAL;
        }
    }

    std::optional<std::string> ReadText(const std::string& path) override {
        if (path == "/proc/self/status") {
            char line[64];
            std::snprintf(line, sizeof line, "CapEff:\t%016llx\n",
                          static_cast<unsigned long long>(k_->capabilities));
            return std::string("Name:\ttrainer-panel\n") + line;
        }
        if (path == "/sys/kernel/security/lockdown") return k_->lockdown;
        for (const auto& process : k_->processes) {
            if (path == "/proc/" + std::to_string(process.pid) + "/comm")
                return process.comm + "\n";
        }
        if (!k_->parportLoaded) return std::nullopt;
        for (const FakePort& p : k_->ports) {
            const std::string dir = ProcDir + "/" + p.name + "/";
            if (path == dir + "base-addr")
                return std::to_string(p.base) + "\t" + std::to_string(p.base + 0x400) + "\n";
            if (path == dir + "modes") return p.tristate ? "PCSPP,TRISTATE\n" : "PCSPP\n";
            if (path == dir + "irq") return std::to_string(p.interrupt ? p.irq : -1) + "\n";
            if (path == dir + "dma") return "-1\n";
            if (path == dir + "devices/active")
                return (p.active.empty() ? std::string("none") : p.active) + "\n";
        }
        return std::nullopt;
    }

    std::optional<std::vector<std::string>> ListDirectory(const std::string& path) override {
        if (path == "/proc") {
            std::vector<std::string> names{"self", "sys", "1"};
            for (const auto& process : k_->processes) names.push_back(std::to_string(process.pid));
            return names;
        }
        for (const auto& process : k_->processes) {
            if (path != "/proc/" + std::to_string(process.pid) + "/fd") continue;
            std::vector<std::string> names;
            for (std::size_t i = 0; i < process.files.size(); ++i)
                names.push_back(std::to_string(i));
            return names;
        }
        if (!k_->parportLoaded) return std::nullopt;
        if (path == ProcDir) {
            std::vector<std::string> names{"default"};
            for (const FakePort& p : k_->ports) names.push_back(p.name);
            return names;
        }
        for (const FakePort& p : k_->ports) {
            if (path != ProcDir + "/" + p.name + "/devices") continue;
            std::vector<std::string> names{"active"};
            names.insert(names.end(), p.holders.begin(), p.holders.end());
            return names;
        }
        return std::nullopt;
    }

    std::optional<std::string> ReadLink(const std::string& path) override {
        for (const auto& process : k_->processes) {
            const std::string fd = "/proc/" + std::to_string(process.pid) + "/fd/";
            if (path.rfind(fd, 0) != 0) continue;
            const std::size_t i = std::stoul(path.substr(fd.size()));
            if (i < process.files.size()) return process.files[i];
        }
        return std::nullopt;
    }

    int Ioperm(unsigned long first, unsigned long count, bool on) override {
        if (k_->iopermError != 0) return -k_->iopermError;
        for (unsigned long a = first; a < first + count; ++a) {
            if (on) {
                k_->granted.insert(static_cast<std::uint16_t>(a));
            } else {
                k_->granted.erase(static_cast<std::uint16_t>(a));
            }
        }
        return 0;
    }

    // Raw access reaches the registers as they are, with no driver in between.
    void Outb(std::uint16_t address, std::uint8_t value) override {
        if (!k_->granted.count(address))
            return ADD_FAILURE() << "outb to " << address << " without ioperm";
        int offset = 0;
        FakePort* p = k_->AtAddress(address, offset);
        if (p == nullptr) return;  // nothing decodes the address
        if (offset == 0) p->data = value;
        if (offset == 2) p->control = value;
        p->Record('W', offset, value);
    }

    std::uint8_t Inb(std::uint16_t address) override {
        EXPECT_TRUE(k_->granted.count(address)) << "inb from " << address << " without ioperm";
        int offset = 0;
        FakePort* p = k_->AtAddress(address, offset);
        if (p == nullptr) return 255;
        if (offset == 0) return p->ReadData();
        p->Record('R', offset, 0x78);
        return 0x78;
    }

  private:
    inline static const std::string ProcDir = "/proc/sys/dev/parport";
    struct File {
        std::size_t port = 0;
        bool exclusive = false;
        bool registered = false;
        bool claimed = false;
    };
    void Unregister(File& f) {
        if (!f.registered) return;
        FakePort& p = k_->ports[f.port];
        --p.registered;
        if (f.exclusive) p.heldExclusively = false;
        const auto it = std::find(p.holders.begin(), p.holders.end(), "ppdev" + p.name.substr(7));
        if (it != p.holders.end()) p.holders.erase(it);
        if (f.claimed) p.active.clear();
    }

    std::shared_ptr<FakeKernel> k_;
    std::map<int, File> files_;
    int next_ = 3;
};

}  // namespace testing_support
