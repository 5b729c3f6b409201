// The start's safety nets: the Spanish box text of each start failure, the trace sink that fails
// once and loudly, the display check, and the capabilities given up for good.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/backend_choice.h"
#include "app/options.h"
#include "app/privileges.h"
#include "port/trace.h"
#include "rt/said.h"
#include "tests/support/fake_linux_io.h"
#include "tests/support/test_child.h"
#include "ui/application.h"

using testing_support::FakeKernel;
using testing_support::FakeLinuxIo;

namespace {

// The commands and options a text tells the user to type: 'quoted' commands and --options.
std::multiset<std::string> ThingsToType(const std::string& text) {
    // A multiset keeps repeats, so a command named twice in one language and once in the other
    // makes the comparison fail.
    std::multiset<std::string> found;
    // Matches a single-quoted run, or --name=value with an optional colon part. A colon counts
    // only when text follows it directly: "--ppdev=1:/dev/x," yields "--ppdev=1:/dev/x", while
    // "--port=ppdev: denied" yields "--port=ppdev".
    const std::regex thing(R"('[^']+'|--[a-z]+=[^\s,;:)]+(:[^\s,;)]+)?)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), thing);
         it != std::sregex_iterator(); ++it)
        found.insert(it->str());
    return found;
}

// Runs the port setup against a fake kernel that the callback has prepared, and joins both
// languages of the StartError with a newline. A setup that succeeds returns "started", which has
// no newline, so callers can tell it apart. An exception of another type passes through to the
// test.
std::string Failure(app::BackendKind backend, const std::function<void(FakeKernel&)>& set,
                    std::vector<port::PpdevMapping> byHand = {}) {
    auto kernel = std::make_shared<FakeKernel>();
    set(*kernel);
    app::Options options;
    options.backend = backend;
    options.ppdev = std::move(byHand);
    try {
        app::MakePortSetup(options, nullptr, std::make_unique<FakeLinuxIo>(kernel));
    } catch (const port::StartError& error) {
        return std::string(error.what()) + "\n" + error.Spanish();
    }
    return "started";
}

// Whether this process has the capability (by number) in its effective set.
bool HasCapability(int cap) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) == 0) {
            // substr(7) cuts off "CapEff:" and stoull skips the tab after it. The mask is
            // hexadecimal with one bit per capability: with 0000000000000100 and cap 8, the shift
            // leaves 1, so the answer is true.
            return (std::stoull(line.substr(7), nullptr, 16) >> cap) & 1;
        }
    }
    // An unreadable status file or a missing CapEff line counts as not having the capability.
    return false;
}

}  // namespace

TEST(StartFailureBox, IsSpanishWithTheSameCommandsToType) {
    struct Case {
        const char* what;
        std::string both;  // English, a newline, Spanish
        const char* spanishWord;
    };
    // Every failure is produced while this array is being built, before the loop starts, each with
    // a fake kernel of its own.
    const Case cases[] = {
        {"no driver",
         Failure(app::BackendKind::Ppdev, [](FakeKernel& k) { k.parportLoaded = false; }),
         "controlador"},
        {"no port found", Failure(app::BackendKind::Ppdev, [](FakeKernel&) {}), "controlador"},
        {"no port at the LPT addresses",
         Failure(app::BackendKind::Ppdev, [](FakeKernel& k) { k.Add("parport0", 0xD010); }),
         "asigne"},
        {"no device", Failure(app::BackendKind::Ppdev, [](FakeKernel&) {}, {{1, "/dev/parport7"}}),
         "revise"},
        {"not in group lp",
         Failure(app::BackendKind::Ppdev,
                 [](FakeKernel& k) { k.Add("parport0", 0x378).permitted = false; }),
         "permiso denegado"},
        {"no capability",
         Failure(app::BackendKind::Direct, [](FakeKernel& k) { k.iopermError = EPERM; }),
         "opciones seguras"},
        {"no ioperm",
         Failure(app::BackendKind::Direct, [](FakeKernel& k) { k.iopermError = ENOSYS; }),
         "este núcleo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the first newline separates the languages, so the English text has to stay on one
        // line; later newlines would fall into the Spanish part.
        const std::size_t newline = c.both.find('\n');
        // Stops the whole test if a start unexpectedly succeeded, since "started" cannot be split.
        ASSERT_NE(newline, std::string::npos) << c.both;
        const std::string english = c.both.substr(0, newline);
        const std::string spanish = c.both.substr(newline + 1);
        EXPECT_NE(spanish.find(c.spanishWord), std::string::npos) << spanish;
        // The order may differ between the languages, but spelling and number of the things to
        // type may not.
        EXPECT_EQ(ThingsToType(spanish), ThingsToType(english)) << english << "\n" << spanish;
        // Two texts without anything to type would compare equal, so the English one must contain
        // at least one.
        EXPECT_FALSE(ThingsToType(english).empty()) << english;
    }
}

TEST(StartFailureBox, TheDirectFailureNamesTheSafeChoices) {
    const std::string both =
        Failure(app::BackendKind::Direct, [](FakeKernel& k) { k.iopermError = EPERM; });
    for (const char* choice : {"--port=ppdev", "'sudo adduser $USER lp'",
                               "'sudo setcap cap_sys_rawio+ep trainer-panel'", "gives up for good"})
        EXPECT_NE(both.find(choice), std::string::npos) << choice;
}

TEST(TraceSink, TheFirstFailedWriteSaysSoOnceAndTracingStops) {
    // /dev/full can be opened, but each write to it fails with ENOSPC, so the error arises only
    // after construction. As the device already exists, created() is false.
    port::TraceFile file("/dev/full", std::chrono::steady_clock::now());
    EXPECT_FALSE(file.created());
    // Capturing starts after the constructor and ends while the file is still open, so the message
    // must come from the writes themselves and not from closing. Three writes must give exactly
    // one line.
    testing::internal::CaptureStderr();
    file.WriteOut(890, 11);
    file.WriteOut(888, 0);
    file.WriteOut(888, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "trainer-panel: cannot write the trace file /dev/full: No space left on device; "
              "tracing stops\n");
}

TEST(TraceSink, AFifoWithoutAReaderIsRefusedAtOnce) {
    const std::string path = ::testing::TempDir() + "/trace_fifo_" + std::to_string(getpid());
    ::unlink(path.c_str());
    // mkfifo fails if the path exists, hence the unlink before it; the process id in the name
    // keeps parallel runs apart.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    try {
        // An ordinary blocking open for writing would wait here until a reader came, so the
        // constructor has to throw instead of hanging the start.
        port::TraceFile file(path, std::chrono::steady_clock::now());
        ADD_FAILURE() << "opened a FIFO without a reader";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "cannot write the trace file " + path +
                                                 ": it is a FIFO with no reader; start the "
                                                 "reader first");
    }
    // With a reader there, the trace opens and its lines arrive.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    // With O_NONBLOCK the reading end opens without waiting for a writer, which lets one thread
    // hold both ends.
    ASSERT_GE(reader, 0);
    {
        // The inner block destroys the trace before the read, so whatever it wrote must be in the
        // FIFO by then.
        port::TraceFile file(path, std::chrono::steady_clock::now());
        EXPECT_FALSE(file.created());
        file.WriteOut(888, 5);
    }
    char text[64] = {};
    // The read cannot block: with nothing written it returns 0 or -1, and both fail here. The last
    // byte of the buffer stays zero and ends the string.
    ASSERT_GT(::read(reader, text, sizeof text - 1), 0);
    EXPECT_NE(std::string(text).find(" OUT 888 5\n"), std::string::npos) << text;
    ::close(reader);
    ::unlink(path.c_str());
}

TEST(TraceSink, KnowsWhetherItCreatedTheFile) {
    const std::string path = ::testing::TempDir() + "/trace_created_" + std::to_string(getpid());
    ::unlink(path.c_str());
    // The temporary is destroyed at the end of the statement, so the file is closed but still on
    // disk when the next line opens it again.
    EXPECT_TRUE(port::TraceFile(path, std::chrono::steady_clock::now()).created());
    EXPECT_FALSE(port::TraceFile(path, std::chrono::steady_clock::now()).created());
    ::unlink(path.c_str());
}

TEST(Display, NoDisplayAndNoPlatformIsOneLine) {
    struct Saved {
        const char* name;
        // nullopt means the variable was unset, which the restore keeps distinct from set but
        // empty.
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        // The value is copied because the pointer from getenv may not survive the later changes to
        // the environment.
        saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
        ::unsetenv(name);
    }
    EXPECT_EQ(ui::MissingDisplay(),
              "no display: neither DISPLAY nor WAYLAND_DISPLAY is set (start the panel in a "
              "desktop session, or name a Qt platform, e.g. QT_QPA_PLATFORM=offscreen)");
    ::setenv("DISPLAY", ":9999", 1);  // no X server there
    EXPECT_EQ(ui::MissingDisplay(),
              "cannot open the display :9999 (is the X server running, and may this user use "
              "it?)");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    EXPECT_EQ(ui::MissingDisplay(),
              "cannot open the display :9999 (is the X server running, and may this user use "
              "it?)");
    ::unsetenv("DISPLAY");
    EXPECT_EQ(ui::MissingDisplay(), "QT_QPA_PLATFORM=xcb, but DISPLAY is not set");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The offscreen platform needs no display, and an empty string means that nothing is missing.
    EXPECT_EQ(ui::MissingDisplay(), "");
    // The checks above are EXPECTs, which do not leave the test, so this restore runs even after
    // one has failed.
    for (const Saved& s : saved) {
        if (s.value) {
            ::setenv(s.name, s.value->c_str(), 1);
        } else {
            ::unsetenv(s.name);
        }
    }
}

TEST(Privileges, OnlyTheQtPlatformNameSurvivesAPrivilegedStart) {
    ::setenv("QT_PLUGIN_PATH", "/tmp/x", 1);
    ::setenv("QT_QPA_PLATFORM_PLUGIN_PATH", "/tmp/x", 1);
    ::setenv("QT_QPA_GENERIC_PLUGINS", "evdevmouse", 1);
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Unset and empty are treated alike, here and in the final comparison.
    const std::string kept = platform ? platform : "";
    const std::vector<std::string> gone = app::ForgetQtEnvironment();
    for (const char* name :
         {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_GENERIC_PLUGINS"}) {
        EXPECT_EQ(std::getenv(name), nullptr) << name;
        // Searched for rather than compared as a whole list, because the environment of the test
        // run may hold further Qt variables.
        EXPECT_NE(std::find(gone.begin(), gone.end(), name), gone.end()) << name;
    }
    EXPECT_EQ(std::string(std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : ""),
              kept);
}

TEST(Privileges, AFileToWriteMustBeWritableByTheRealUser) {
    EXPECT_EQ(app::FilesToWrite(app::ParseOptions({"--trace=/tmp/t"}).options),
              (std::vector<std::pair<std::string, std::string>>{{"--trace", "/tmp/t"}}));
    // The file itself need not exist yet; an empty string means that writing is allowed.
    EXPECT_EQ(app::RefuseUnlessRealUserMayWrite("--trace", ::testing::TempDir() + "/new-file"), "");
    EXPECT_EQ(app::RefuseUnlessRealUserMayWrite("--trace", "/nonexistent-dir/t"),
              "--trace=/nonexistent-dir/t: the user who started the program (uid " +
                  std::to_string(getuid()) +
                  ") may not write there, and a program started with privileges writes only "
                  "where its user may");
    // The language is a global setting, so the same call now answers in Spanish, and it must be
    // switched back for the tests that follow.
    rt::SetSpanishLines(true);
    EXPECT_EQ(app::RefuseUnlessRealUserMayWrite("--trace", "/nonexistent-dir/t"),
              "--trace=/nonexistent-dir/t: el usuario que inició el programa (uid " +
                  std::to_string(getuid()) +
                  ") no puede escribir allí, y un programa iniciado con privilegios escribe solo "
                  "donde su usuario puede");
    rt::SetSpanishLines(false);
}

// In a child process, so that the test process keeps what it has.
TEST(Privileges, DroppingLeavesNoCapabilityAndNoWayBack) {
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t child = testing_support::ForkChild();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipefd[0]);
        std::string report;
        // An exception must not escape into the child's copy of the test runner. Its text becomes
        // the report, so the parent's checks fail and show it.
        try {
            app::DropPrivileges();
            std::ifstream status("/proc/self/status");
            std::string line;
            while (std::getline(status, line)) {
                // The prefix "Cap" picks up all the capability sets, including CapBnd, which the
                // parent checks only under a condition.
                if (line.rfind("Cap", 0) == 0 || line.rfind("NoNewPrivs", 0) == 0)
                    report += line + "\n";
            }
        } catch (const std::exception& error) {
            report = error.what();
        }
        (void)!::write(pipefd[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipefd[1]);
    std::string report;
    char buffer[512];
    // Reads until end of file, which comes only once every write end is closed; that is why the
    // parent closes its own first.
    for (ssize_t n; (n = ::read(pipefd[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const char* line :
         {"CapInh:\t0000000000000000", "CapPrm:\t0000000000000000", "CapEff:\t0000000000000000",
          "CapAmb:\t0000000000000000", "NoNewPrivs:\t1"})
        EXPECT_NE(report.find(line), std::string::npos) << line << " in\n" << report;
    // With CAP_SETPCAP (root) the bounding set is emptied too; without it, it stays, and
    // no_new_privs holds instead.
    if (HasCapability(8)) {
        // The parent has dropped nothing, so its effective set still shows what the child had at
        // the fork.
        EXPECT_NE(report.find("CapBnd:\t0000000000000000"), std::string::npos) << report;
    }
}
