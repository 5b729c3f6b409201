// trainer-panel --diagnose against the fake kernel: one situation of a lab machine per case.

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "app/options.h"
#include "port/linux/port_doctor.h"
#include "rt/said.h"
#include "tests/support/fake_linux_io.h"

using testing_support::FakeKernel;
using testing_support::FakeLinuxIo;

namespace {

// Linux numbers this capability 17, so the mask has bit 17 set, 0x20000. Cases that leave it out
// of the fake's capabilities stand for an ordinary user.
constexpr std::uint64_t CapSysRawio = std::uint64_t{1} << 17;

// One lab machine and what the diagnosis must say of it. The case is played twice, in English and
// in Spanish, each time on a fresh kernel, so setUp has to build the same machine on every call
// and keep nothing between calls.
struct Case {
    const char* what;
    // The second argument is another program on the same kernel; a case opens and claims a port
    // through it to make that port busy for the diagnosis.
    std::function<void(FakeKernel&, FakeLinuxIo& other)> setUp;
    // Each mapping is an LPT number and a device: {1, "/dev/parport1"} is what
    // --ppdev=LPT1:/dev/parport1 asks for.
    std::vector<port::PpdevMapping> byHand;
    // The order is not checked, and lines beyond those listed are allowed, so a case names just
    // what matters to it.
    std::vector<std::string> lines;  // each the start of one line, then a text in it: "A|B"
    // A problem line alone does not make this false: an SPP-only port and a busy, unused LPT3 are
    // both reported as problems while the backend can still start.
    bool canStart;
};

// The text is split at its first bar, and both halves must be met by the same line: "ok: verdict:
// |can start" needs a line that begins with "ok: verdict: " and has "can start" in it. Without a
// bar the second half is empty, which any line contains, so the start alone decides.
bool HasLine(const std::vector<std::string>& lines, const std::string& want) {
    const auto bar = want.find('|');
    const std::string start = want.substr(0, bar);
    const std::string inside = bar == std::string::npos ? "" : want.substr(bar + 1);
    for (const std::string& line : lines) {
        // rfind with position 0 can match at the very beginning only, which makes it a prefix
        // test.
        if (line.rfind(start, 0) == 0 && line.find(inside) != std::string::npos) return true;
    }
    return false;
}

// Used in failure messages, to show the whole diagnosis beside the line that was missed.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "  " + line + "\n";
    return text;
}

}  // namespace

// Each case builds its machine, diagnoses it in English and checks the wanted lines, the verdict,
// the form of every line and that nothing stays open or granted. It then builds the same machine
// again and holds the Spanish lines against the English ones, index by index.
TEST(PortDoctor, EachSituationIsOneLineWithItsFixAndTheVerdictIsTheBackendsStart) {
    const Case cases[] = {
        {"no driver",
         [](FakeKernel& k, FakeLinuxIo&) { k.parportLoaded = false; },
         {},
         {"problem: driver: no parallel-port driver is loaded|sudo modprobe parport_pc irq=none",
          "problem: verdict: trainer-panel --port=ppdev cannot start"},
         false},
        {"no port found",
         [](FakeKernel&, FakeLinuxIo&) {},
         {},
         {"problem: driver: the parallel-port driver has found no port|BIOS"},
         false},
        {"no device node",
         [](FakeKernel& k, FakeLinuxIo&) { k.Add("parport0", 888).deviceNode = false; },
         {},
         {"problem: parport0 (888, &H378): there is no /dev/parport0|fix: sudo modprobe ppdev"},
         false},
        {"no permission",
         [](FakeKernel& k, FakeLinuxIo&) { k.Add("parport0", 888).permitted = false; },
         {},
         {"problem: parport0 (888, &H378): this user may not open /dev/parport0|sudo adduser "
          "$USER lp"},
         false},
        {"busy by lp",
         [](FakeKernel& k, FakeLinuxIo&) {
             // The holder here is a kernel driver, so it is entered in the port's own record; no
             // process has the device open.
             auto& p = k.Add("parport0", 888);
             p.registered = 1;
             p.holders = {"lp0"};
         },
         {},
         {"problem: parport0 (888, &H378): /dev/parport0 is busy: the lp printer driver holds "
          "it (lp0)|fix: sudo modprobe -r lp"},
         false},
        {"busy by a process",
         [](FakeKernel& k, FakeLinuxIo& other) {
             k.Add("parport0", 888);
             const int fd = other.Open("/dev/parport0");
             // PPEXCL has to come before PPCLAIM, since ppdev takes the exclusive flag only on a
             // port not yet claimed. The descriptor is left open so that the port is still held
             // when the diagnosis runs.
             ASSERT_EQ(other.Ioctl(fd, PPEXCL, nullptr), 0);
             ASSERT_EQ(other.Ioctl(fd, PPCLAIM, nullptr), 0);
             // The claim makes the port busy; this entry is what lets the diagnosis put a number
             // and a name to the holder. The bash entry after it has no port open and is there as
             // a bystander.
             k.processes.push_back(
                 {4242, "lab-logger", {"/dev/null", "/dev/null", "/dev/null", "/dev/parport0"}});
             k.processes.push_back({4243, "bash", {"/dev/pts/0"}});
         },
         {},
         {"problem: parport0 (888, &H378): /dev/parport0 is busy: process 4242 (lab-logger) has "
          "it open|kill 4242"},
         false},
        {"busy by a process this user cannot see",
         [](FakeKernel& k, FakeLinuxIo& other) {
             // The port is claimed but no process is listed, so the kernel's own name for the
             // holder, ppdev0, is all there is to report.
             k.Add("parport0", 888);
             const int fd = other.Open("/dev/parport0");
             ASSERT_EQ(other.Ioctl(fd, PPCLAIM, nullptr), 0);
         },
         {},
         {"problem: parport0 (888, &H378): /dev/parport0 is busy: the kernel names its holder "
          "ppdev0|sudo trainer-panel --diagnose"},
         false},
        {"SPP-only port",
         [](FakeKernel& k, FakeLinuxIo&) { k.Add("parport0", 888).tristate = false; },
         {},
         {"ok: parport0 (888, &H378): modes PCSPP, IRQ none, DMA none; serves LPT1",
          "problem: parport0 (888, &H378): the port has no bidirectional mode|PS/2 "
          "(bidirectional), EPP or ECP in the BIOS setup",
          "ok: verdict: trainer-panel --port=ppdev can start: LPT1 /dev/parport0, LPT2 none, LPT3 "
          "none"},
         true},
        {"lockdown",
         [](FakeKernel& k, FakeLinuxIo&) {
             k.Add("parport0", 888);
             // The capability is granted so that the lockdown is the one obstacle left to direct
             // I/O.
             k.capabilities = CapSysRawio;
             // The brackets mark the mode in force, as in the kernel's lockdown file: integrity
             // here, none in the next case.
             k.lockdown = "none [integrity] confidentiality\n";
         },
         {},
         {"note: direct: the kernel is locked down (integrity|--port=ppdev"},
         true},
        {"direct I/O possible",
         [](FakeKernel& k, FakeLinuxIo&) {
             k.Add("parport0", 888);
             k.capabilities = CapSysRawio;
             k.lockdown = "[none] integrity confidentiality\n";
         },
         {},
         {"ok: direct: CAP_SYS_RAWIO held, no lockdown, ioperm grants the ports"},
         true},
        {"no CAP_SYS_RAWIO",
         [](FakeKernel& k, FakeLinuxIo&) { k.Add("parport0", 888); },
         {},
         {"note: direct: this user lacks CAP_SYS_RAWIO|sudo setcap cap_sys_rawio+ep"},
         true},
        {"an IRQ",
         [](FakeKernel& k, FakeLinuxIo&) { k.Add("parport0", 888).interrupt = true; },
         {},
         {"ok: parport0 (888, &H378): modes PCSPP,TRISTATE, IRQ 7, DMA none; serves LPT1 (by its "
          "address)",
          "ok: parport0 (888, &H378): this user can open and claim /dev/parport0",
          "note: parport0 (888, &H378): IRQ 7: the driver sets bit 4|sudo modprobe parport_pc "
          "irq=none",
          "ok: LPT1 (888, &H378): served by /dev/parport0", "note: LPT2 (956, &H3BC): no port"},
         true},
        {"only a card elsewhere",
         [](FakeKernel& k, FakeLinuxIo&) { k.Add("parport0", 0xD010); },
         {},
         {"ok: parport0 (53264, &HD010): |serves no LPT (use it with --ppdev=LPT1:/dev/parport0)",
          "problem: verdict: |no parallel port at 888, 956 or 632"},
         false},
        {"the card mapped by hand",
         [](FakeKernel& k, FakeLinuxIo&) {
             k.Add("parport0", 888);
             // 0xD010 (53264) is not one of the LPT addresses, so this port serves an LPT only
             // when mapped by hand. Mapped to LPT1, it displaces parport0, which then serves none
             // although it sits at 888.
             k.Add("parport1", 0xD010);
         },
         {{1, "/dev/parport1"}},
         {"ok: parport1 (53264, &HD010): |serves LPT1 (mapped by hand)",
          "ok: parport0 (888, &H378): |serves no LPT",
          "ok: verdict: trainer-panel --port=ppdev --ppdev=LPT1:/dev/parport1 can start: LPT1 "
          "/dev/parport1"},
         true},
        {"the port at 888 mapped by hand to LPT2",
         [](FakeKernel& k, FakeLinuxIo&) { k.Add("parport0", 888); },
         {{2, "/dev/parport0"}},
         {"note: LPT1 (888, &H378): /dev/parport0, the port at its address, serves LPT2",
          "ok: verdict: |can start: LPT1 none, LPT2 /dev/parport0, LPT3 none"},
         true},
        {"a device mapped by hand that is not there",
         [](FakeKernel& k, FakeLinuxIo&) { k.Add("parport0", 888); },
         {{2, "/dev/parport5"}},
         {"problem: LPT2 (956, &H3BC): there is no /dev/parport5; fix: map one of the ports listed",
          "problem: verdict: "},
         false},
        {"an unused LPT3 busy",
         [](FakeKernel& k, FakeLinuxIo&) {
             k.Add("parport0", 888);
             // 632 is the address of LPT3. The port is reported as busy, but LPT1 is free, so the
             // verdict stays good.
             auto& p = k.Add("parport1", 632);
             p.registered = 1;
             p.holders = {"lp1"};
         },
         {},
         {"problem: parport1 (632, &H278): /dev/parport1 is busy|lp1",
          "ok: verdict: trainer-panel --port=ppdev can start: LPT1 /dev/parport0, LPT2 none, LPT3 "
          "none"},
         true},
    };
    for (const Case& c : cases) {
        auto kernel = std::make_shared<FakeKernel>();
        FakeLinuxIo other(kernel);  // another program on the same machine
        c.setUp(*kernel, other);
        // Counted after setUp, because the other program may hold a port open by then. The
        // diagnosis must bring the count back to this value, not to zero.
        const int openBefore = kernel->openFiles;
        FakeLinuxIo io(kernel);
        const port::Diagnosis d = port::DiagnosePorts(io, c.byHand);
        for (const std::string& want : c.lines) {
            EXPECT_TRUE(HasLine(d.lines, want)) << c.what << ": no line " << want << " in\n"
                                                << Joined(d.lines);
        }
        EXPECT_EQ(d.canStart, c.canStart) << c.what << "\n" << Joined(d.lines);
        for (const std::string& line : d.lines) {
            EXPECT_EQ(line.find('\n'), std::string::npos) << c.what;
            EXPECT_TRUE(line.rfind("ok: ", 0) == 0 || line.rfind("note: ", 0) == 0 ||
                        line.rfind("problem: ", 0) == 0)
                << c.what << ": " << line;
            const bool problem = line.rfind("problem: ", 0) == 0;
            // The verdict sums up the lines before it, so it is the one kind of problem line that
            // needs no fix of its own.
            if (problem && line.rfind("problem: verdict", 0) != 0) {
                EXPECT_NE(line.find("fix: "), std::string::npos) << c.what << ": " << line;
            }
        }
        EXPECT_EQ(kernel->openFiles, openBefore) << c.what << ": the diagnosis left a file open";
        EXPECT_TRUE(kernel->granted.empty()) << c.what << ": ioperm left granted";

        // The same diagnosis in Spanish, the program's own language: line for line, of the same
        // kinds (their tags stay, for scripts), each problem with its fix, and no English words
        // around the commands, paths and options.
        auto again = std::make_shared<FakeKernel>();
        FakeLinuxIo otherAgain(again);
        c.setUp(*again, otherAgain);
        FakeLinuxIo ioAgain(again);
        // The language is a program-wide switch, so it is on for this one call and off again
        // before the next case, whose first diagnosis is compared with English text.
        rt::SetSpanishLines(true);
        const port::Diagnosis es = port::DiagnosePorts(ioAgain, c.byHand);
        rt::SetSpanishLines(false);
        // An ASSERT, because the loop below uses one index for both lists.
        ASSERT_EQ(es.lines.size(), d.lines.size()) << c.what << "\n" << Joined(es.lines);
        EXPECT_EQ(es.canStart, d.canStart) << c.what;
        const std::regex english(
            "\\b(fix|the|there|is|cannot|this user|serves|served|no port|busy|holds|lacks|"
            "unknown|modes|mapped|verdict|can start|driver)\\b");
        for (std::size_t i = 0; i < es.lines.size(); ++i) {
            // The kind is the text before the first colon: "problem: verdict: ..." gives
            // "problem".
            const std::string kind = d.lines[i].substr(0, d.lines[i].find(':'));
            EXPECT_EQ(es.lines[i].rfind(kind + ": ", 0), 0u) << c.what << ": " << es.lines[i];
            EXPECT_NE(es.lines[i], d.lines[i]) << c.what;
            // The tag, its colon and the space are cut off, since the tag is the same in both
            // languages.
            std::string words = es.lines[i].substr(kind.size() + 2);
            // Commands, paths and options are as typed in either language.
            words = std::regex_replace(words, std::regex("(sudo|echo|kill) [^;()]*"), "");
            // Paths, options and quoted text go too. Of --ppdev=LPT1:/dev/parport1 the option
            // pattern stops at the capital L and the path pattern takes the end, which leaves
            // "LPT1:", a word the English list does not hold.
            words =
                std::regex_replace(words, std::regex("(/[^ ;,()]*|--[a-z=:0-9/-]+|'[^']*')"), "");
            EXPECT_FALSE(std::regex_search(words, english)) << c.what << ": " << es.lines[i];
            if (kind == "problem" && es.lines[i].find("veredicto") == std::string::npos) {
                EXPECT_NE(es.lines[i].find("arreglo: "), std::string::npos) << es.lines[i];
            }
        }
    }
}

// The diagnosis claims each port once and lets it go: the only traffic is the driver's own.
TEST(PortDoctor, TheOnlyTrafficIsTheDriversClaimWrites) {
    auto kernel = std::make_shared<FakeKernel>();
    // A reference to the fake's own record of the port, so the checks below see what the diagnosis
    // did to it.
    auto& port = kernel->Add("parport0", 888);
    FakeLinuxIo io(kernel);
    port::DiagnosePorts(io, {});
    // Any other token, such as a write to the data lines, would mean that the diagnosis had
    // disturbed whatever is plugged into the port.
    for (const std::string& token : port.traffic) EXPECT_EQ(token, "W2=0c");
    EXPECT_FALSE(port.heldExclusively);
    EXPECT_TRUE(port.active.empty());
}

// The mapping is given without --port=ppdev, and the parser must take it without an error because
// --diagnose is there.
TEST(PortDoctor, TheOptionTakesMappingsWithoutNamingTheBackend) {
    const app::ParsedOptions p = app::ParseOptions({"--diagnose", "--ppdev=LPT1:/dev/parport1"});
    EXPECT_TRUE(p.error.empty()) << p.error;
    EXPECT_TRUE(p.options.diagnose);
    ASSERT_EQ(p.options.ppdev.size(), 1u);
    EXPECT_NE(app::Usage().find("--diagnose"), std::string::npos);
}
