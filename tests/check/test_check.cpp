// trainer-board-check run as the teacher runs it, on real programs: the graded examples, a
// failing case of every step kind, bad scenarios, programs that misbehave, the sandbox, and the
// JUnit file read back by a reader written elsewhere.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "check/judge.h"
#include "check/run.h"
#include "check/scenario.h"
#include "check/strength.h"
#include "sim_board/board_server.h"
#include "sim_board/sim_board.h"

namespace {

// The tests run the checker binary as a child process, write it a scenario in a throwaway folder,
// and compare its exit status and the text it prints with what is expected. Check builds the
// command line and hands it to Spawn, which collects both outputs and the status into an Outcome.
// The statuses expected here are 0 when the programs pass, 1 when a program fails and 2 when the
// scenario, command line or setup is refused. Tests about stopping programs put the folder's
// unique path in the arguments, so that Tagged can find leftovers in /proc.
struct Outcome {
    // Stays -1 until Spawn has reaped the child, so it cannot be mistaken for an exit status.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program with the environment changed as given (an empty value removes the variable),
// at the nice value given where this process may give it.
Outcome Spawn(const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& env = {}, int nice = 0) {
    int out[2];
    int err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (env.count(entry.substr(0, entry.find('='))) == 0) envText.push_back(entry);
    }
    for (const auto& [name, value] : env)
        if (!value.empty()) envText.push_back(name + "=" + value);
    // The lines the tests read are English unless a test asks for a language itself.
    if (env.count("TRAINER_LANG") == 0) {
        envText.erase(
            std::remove_if(envText.begin(), envText.end(),
                           [](const std::string& v) { return v.rfind("TRAINER_LANG=", 0) == 0; }),
            envText.end());
        envText.emplace_back("TRAINER_LANG=en");
    }
    std::vector<char*> a;
    std::vector<char*> e;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const std::string& s : envText) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (nice != 0) ::setpriority(PRIO_PROCESS, 0, nice);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::execve(a[0], a.data(), e.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Outcome o;
    pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (::poll(p, 2, -1) < 0) continue;
        for (int k = 0; k < 2; ++k) {
            if (p[k].fd < 0 || p[k].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(p[k].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(p[k].fd);
                p[k].fd = -1;
                --open;
            } else {
                (k == 0 ? o.out : o.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return o;
}

// A temporary directory that lives as long as the object and is removed with its contents, also
// when an ASSERT leaves the test early. Its unique path doubles as the tag for finding processes.
// Use one object per directory, since the destructor deletes by path.
class Folder {
  public:
    Folder() {
        // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string and
        // not a literal.
        std::string pattern = "/tmp/check-test-XXXXXX";
        path_ = ::mkdtemp(pattern.data());
    }
    ~Folder() { std::filesystem::remove_all(path_); }
    std::string File(const std::string& name, const std::string& text) const {
        const std::string p = path_ + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
        // the file closed before its path is returned; a script still open for writing may be
        // refused by exec.
        std::ofstream(p) << text;
        return p;
    }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// Whether bubblewrap can make its sandbox on this machine (not in every container).
bool SandboxWorks() {
    // The probe runs once per test process and the answer is kept, so the tests that ask do not
    // start bwrap again.
    static const bool works = [] {
        // Finding bwrap installed is not enough, since a container may forbid the namespaces it
        // needs, so a trivial program is really run in a sandbox. A missing bwrap makes the
        // shell's && fail, which also gives a non-zero status.
        const Outcome o = Spawn({"/bin/sh", "-c",
                                 "command -v bwrap >/dev/null && bwrap --ro-bind / / --dev /dev "
                                 "--proc /proc --unshare-all --die-with-parent -- /bin/true"});
        return o.status == 0;
    }();
    return works;
}

Outcome Check(const std::vector<std::string>& args, bool sandbox = false,
              const std::map<std::string, std::string>& env = {}, int nice = 0) {
    std::vector<std::string> argv = {TRAINER_BOARD_CHECK};
    if (!sandbox) argv.emplace_back("--no-sandbox");
    argv.insert(argv.end(), args.begin(), args.end());
    // The suite runs in CI, where an unsandboxed check must be allowed by the job.
    std::map<std::string, std::string> with = env;
    with.emplace("TRAINER_ALLOW_NO_SANDBOX", "1");
    return Spawn(argv, with, nice);
}

// The processes whose command line holds a tag: what a run left behind.
std::vector<std::string> Tagged(const std::string& tag) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Process directories in /proc have purely numeric names; a single other character rules
        // the entry out.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end between the listing and this open. The stream then fails, the text
        // stays empty and nothing matches, so the race needs no handling of its own. A zombie also
        // has an empty command line and is not counted.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string s = text.str();
        // The kernel separates the arguments with NUL bytes; blanks make the entry readable when a
        // failed comparison prints it.
        for (char& c : s)
            if (c == '\0') c = ' ';
        // The checker is excluded by name because its own command line carries the folder's path
        // in --scenario and --vcd and would otherwise match the tag.
        if (s.find(tag) != std::string::npos && s.find("trainer-board-check") == std::string::npos)
            found.push_back(name + ": " + s);
    }
    return found;
}

// Writes the scenario's args key on a single line, so the step line numbers do not depend on how
// many arguments there are: {"d=3", "hang"} becomes args: ["d=3", "hang"]. Nothing is escaped, so
// quotes and backslashes in an argument would be read by YAML.
std::string Args(const std::vector<std::string>& args) {
    std::string s = "args: [";
    for (std::size_t k = 0; k < args.size(); ++k) s += (k ? ", \"" : "\"") + args[k] + "\"";
    return s + "]\n";
}

// Paths of the compiled example programs; the scenarios and Python solutions come from
// GradingSource instead.
std::string Grading(const std::string& p) {
    return std::string(TRAINER_GRADING) + "/" + p;
}
std::string GradingSource(const std::string& p) {
    return std::string(TRAINER_GRADING_SOURCE) + "/" + p;
}

// Each example's right solutions pass and its wrong ones fail at the step that shows the
// mistake, also many at once on a machine kept busy by as many spinning threads as processors.
// A right program's holds are judged to ±80 ms, and what makes them late is the machine's other
// work: the programs and the check's board wait for a processor after each sleep. Beside three
// busy processes of the ordinary priority per processor, the examples' holds were measured up
// to 67 ms off (medians of 10 to 18 ms): a suite that runs beside sanitizer builds can take a
// right program past its range. So the spinners run at the lowest priority, and the suite's
// other tests are not starved by them; and the check with its programs runs at a raised one
// where the test may give it (as root, as CI runs it), which beside the same load kept the holds
// within 16 ms (medians of 4 to 5 ms). Every verdict is checked as before.
TEST(CheckExamples, RightPassesWrongFailsAtItsStepUnderLoad) {
    struct Wrong {
        std::string program;
        std::string verdict;  // "FAIL 1/10  "
        std::string step;     // the report's step
    };
    struct Exercise {
        std::string scenario;
        std::vector<std::string> right;
        std::vector<Wrong> wrong;
        std::string passed;  // "PASS 10/10  "
    };
    const std::vector<Exercise> exercises = {
        {GradingSource("contar/escenario.yaml"),
         {Grading("contar"), GradingSource("contar/contar.py")},
         {{Grading("contar_mal"), "FAIL 1/10  ",
           "paso 2 (expect-sequence, línea 9): esperaba el valor 5 de 5, D = 5 (00000101), "
           "durante 120–280 ms, vi 0 a los "},
          {GradingSource("contar/contar_mal.py"), "FAIL 1/10  ",
           "paso 2 (expect-sequence, línea 9): esperaba el valor 1 de 5, D = 1 (00000001), "
           "durante 120–280 ms, vi 1 solo durante "},
          {GradingSource("contar/contar_basura.py"), "FAIL 1/10  ",
           "paso 2 (expect-sequence, línea 9): esperaba primero el valor 1 de 5, D = 1 "
           "(00000001), vi 255 a los "},
          {GradingSource("contar/contar_de_mas.py"), "FAIL 1/10  ",
           "paso 2 (expect-sequence, línea 9): esperaba después del último valor D = 0 "
           "(00000000), vi 6 a los "},
          {GradingSource("contar/contar_lento.py"), "FAIL 1/10  ",
           "paso 2 (expect-sequence, línea 9): esperaba el valor 3 de 5, D = 3 (00000011), "
           "durante 120–280 ms, vi 3 durante más de 280 ms, desde los "}},
         "PASS 10/10  "},
        {GradingSource("motor/escenario.yaml"),
         {Grading("motor"), GradingSource("motor/motor.py")},
         {{Grading("motor_mal"), "FAIL 2/13  ",
           "paso 3 (expect-sequence, línea 14): esperaba primero el valor 1 de 12, D = 2 "
           "(00000010), vi 8 a los "},
          {GradingSource("motor/motor_mal.py"), "FAIL 2/13  ",
           "paso 3 (expect-sequence, línea 14): esperaba el valor 12 de 12, D = 1 "
           "(00000001), durante 120–280 ms, vi 1 durante más de 280 ms"}},
         "PASS 13/13  "},
    };
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (unsigned k = 0; k < std::max(1u, std::thread::hardware_concurrency()); ++k) {
        load.emplace_back([&] {
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
            volatile unsigned long n = 0;
            while (!stop.load(std::memory_order_relaxed)) n = n + 1;
        });
    }
    constexpr int Copies = 4;
    constexpr int Raised = -10;
    for (const Exercise& e : exercises) {
        Folder folder;
        std::vector<std::string> args = {"--scenario=" + e.scenario,
                                         "--vcd=" + folder.Path() + "/vcd", "--jobs=8"};
        for (int c = 0; c < Copies; ++c) {
            for (const std::string& r : e.right) args.push_back(r);
            for (const Wrong& w : e.wrong) args.push_back(w.program);
        }
        const Outcome o = Check(args, SandboxWorks(), {}, Raised);
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        for (const std::string& r : e.right) {
            std::size_t count = 0;
            for (std::size_t at = 0;
                 (at = o.out.find(e.passed + r + "\n", at)) != std::string::npos; ++at)
                ++count;
            EXPECT_EQ(count, static_cast<std::size_t>(Copies)) << r << "\n" << o.out;
        }
        for (const Wrong& w : e.wrong) {
            std::size_t count = 0;
            for (std::size_t at = 0; (at = o.out.find(w.verdict + w.program + "\n      " + w.step,
                                                      at)) != std::string::npos;
                 ++at)
                ++count;
            EXPECT_EQ(count, static_cast<std::size_t>(Copies)) << w.program << "\n" << o.out;
        }
        // The VCD of each run and a picture beside each failure.
        EXPECT_TRUE(std::filesystem::exists(folder.Path() + "/vcd"));
        std::size_t pictures = 0;
        std::size_t vcds = 0;
        for (const auto& f : std::filesystem::directory_iterator(folder.Path() + "/vcd")) {
            pictures += f.path().string().ends_with(".fallo.png") ? 1 : 0;
            vcds += f.path().extension() == ".vcd" ? 1 : 0;
        }
        EXPECT_EQ(vcds, Copies * (e.right.size() + e.wrong.size()));
        EXPECT_EQ(pictures, Copies * e.wrong.size());
    }
    stop = true;
    for (std::thread& t : load) t.join();
}

// A failing case of every step kind: the scenario's steps, the actor's arguments, and what the
// report says.
TEST(CheckSteps, EveryStepKindFails) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string steps;
        std::string report;
    };
    // Times in the texts are only those the board's clock fixes (a delay's end, the timeout);
    // holds are wide, so that a busy machine does not change which step fails.
    const std::vector<Case> cases = {
        {"delay past the timeout",
         {"hang"},
         "  - delay: 5s\n",
         "paso 1 (delay, línea 5): tiempo agotado (3 s) durante la espera de 5 s"},
        {"set-dip",
         {"ms=100", "dip", "hang"},
         "  - set-dip: 3\n  - delay: 400ms\n  - expect-pins: {data: 4}\n",
         "paso 3 (expect-pins, línea 7): esperaba D = 4 (00000100), vi D = 3 (00000011) a los "},
        {"set-status",
         {"hang"},
         "  - set-status: 2\n  - wait-pins: {D0: 1, timeout: 100ms}\n",
         "paso 2 (wait-pins, línea 6): esperaba D0 = 1 en 100 ms, vi D = 0 (00000000) a los "},
        {"set-adc",
         {"ms=100", "dip", "hang"},
         "  - set-adc: 200\n  - delay: 400ms\n  - expect-pins: {data: 100}\n",
         "paso 3 (expect-pins, línea 7): esperaba D = 100 (01100100), vi D = 200 (11001000)"},
        {"write-input",
         {"read", "hang"},
         "  - write-input: \"uno\\n\"\n  - wait-output: {text: got dos, timeout: 500ms}\n",
         "paso 2 (wait-output, línea 6): esperaba una línea con «got dos» en su salida en 500 ms, "
         "vi «got uno»"},
        {"wait-output at the program's end",
         {"say=hola", "exit=0"},
         "  - wait-output: adiós\n",
         "paso 1 (wait-output, línea 5): esperaba una línea con «adiós» en su salida, vi «hola» a "
         "los "},
        {"wait-output with nothing new",
         {"hang"},
         "  - wait-output: {text: hola, timeout: 300ms}\n",
         "paso 1 (wait-output, línea 5): esperaba una línea con «hola» en su salida en 300 ms, no "
         "vi ninguna línea nueva hasta los "},
        {"wait-pins",
         {"d=3", "hang"},
         "  - wait-pins: {data: {D2: 1}, timeout: 200ms}\n",
         "paso 1 (wait-pins, línea 5): esperaba D2 = 1 en 200 ms, vi D = 3 (00000011) a los "},
        {"expect-pins on control",
         {"c=11", "hang"},
         "  - wait-pins: {control: 0}\n  - expect-pins: {control: 15}\n",
         "paso 2 (expect-pins, línea 6): esperaba C = 15 (1111), vi C = 0 (0000) a los "},
        {"expect-sequence too short",
         {"d=1", "ms=100", "d=2", "ms=10", "d=3", "ms=100", "exit=0"},
         "  - expect-sequence: {data: [1, 2, 3], hold: 100ms, tolerance: 50%}\n",
         "paso 1 (expect-sequence, línea 5): esperaba el valor 2 de 3, D = 2 (00000010), durante "
         "50–150 ms, vi 2 solo durante "},
        {"expect-sequence out of order",
         {"d=1", "ms=100", "d=3", "ms=100", "exit=0"},
         "  - expect-sequence: {data: [1, 2, 3], hold: 100ms, tolerance: 50ms}\n",
         "paso 1 (expect-sequence, línea 5): esperaba el valor 2 de 3, D = 2 (00000010), durante "
         "50–150 ms, vi 3 a los "},
        {"expect-sequence too long",
         {"c=11", "ms=100", "c=10", "ms=400", "c=11", "hang"},
         "  - expect-sequence: {control: [0, 1, 0], hold: 100ms, tolerance: 50%}\n",
         "paso 1 (expect-sequence, línea 5): esperaba el valor 2 de 3, C = 1 (0001), durante "
         "50–150 ms, vi 1 durante más de 150 ms, desde los "},
        {"expect-sequence at the run's timeout",
         {"d=1", "hang"},
         "  - expect-sequence: {data: [1], hold: 5s, tolerance: 10%}\n",
         "paso 1 (expect-sequence, línea 5): tiempo agotado (3 s): esperaba el valor 1 de 1, D = 1 "
         "(00000001), durante 4,5–5,5 s, seguía en 1 a los 3,00 s"},
        {"expect-sequence's first value never comes",
         {"hang"},
         "  - expect-sequence: {data: [1], hold: 1s, timeout: 300ms}\n",
         "paso 1 (expect-sequence, línea 5): esperaba el valor 1 de 1, D = 1 (00000001) en 300 ms, "
         "no vi ningún cambio de D hasta los "},
        {"expect-steps",
         {"steps=-10", "exit=0"},
         "  - expect-exit: 0\n  - expect-steps: {motor: 1, steps: 10}\n",
         "paso 2 (expect-steps, línea 6): esperaba 10 pasos del motor 1 (a la derecha positivos), "
         "vi -10"},
        {"expect-exit",
         {"exit=3"},
         "  - expect-exit: 0\n",
         "paso 1 (expect-exit, línea 5): esperaba que terminara con estado 0, terminó con estado 3 "
         "a los "},
        {"a program that hangs",
         {"hang"},
         "  - expect-exit: 0\n",
         "paso 1 (expect-exit, línea 5): tiempo agotado (3 s): esperaba que terminara con estado "
         "0, vi que seguía en marcha a los 3,00 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        const std::string scenario = folder.File(
            "s.yaml", "name: caso\ntimeout: 3s\n" + Args(c.args) + "steps:\n" + c.steps);
        const Outcome o = Check({"--scenario=" + scenario, "--vcd=" + folder.Path(), CHECK_ACTOR});
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        EXPECT_EQ(o.out.rfind("FAIL ", 0), 0u) << o.out;
        EXPECT_NE(o.out.find("  " CHECK_ACTOR "\n      " + c.report), std::string::npos)
            << o.out << o.err;
    }
}

// A scenario that is not right names its file, line and key, exits with 2 and runs nothing.
TEST(CheckScenario, BadScenariosGiveTheLineAndRunNothing) {
    struct Case {
        std::string text;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"name: x\nsteps:\n  - delay: 1s\n  - set-dipp: 3\n", ":4: set-dipp: unknown step"},
        {"name: x\nsteps:\n  - delay: [1s\n", ":4: YAML: end of sequence flow not found"},
        {"name: x\nsteps:\n  - set-dip: cinco\n", ":3: set-dip: must be a whole number"},
        {"name: x\nsteps:\n  - set-dip: 300\n", ":3: set-dip: 300 is out of range 0-255"},
        {"name: x\nsteps:\n  - delay: -5ms\n", ":3: delay: a duration cannot be negative"},
        {"name: x\ntimeout: 10\nsteps: []\n", ":2: timeout: \"10\" is not a duration"},
        {"name: x\nboard:\n  dip: 1\n  dips: 2\nsteps: []\n", ":4: dips: unknown key in board"},
        {"name: x\nsteps:\n  - wait-pins: {D9: 1}\n", ":3: D9: unknown key in wait-pins"},
        {"name: x\nsteps:\n  - expect-sequence: {data: [1, 2]}\n",
         ":3: expect-sequence: needs hold"},
        {"name: x\nsteps:\n  - expect-exit: {code: 0}\n", ":3: expect-exit: must be a number"},
        {"name: x\ncolour: red\nsteps: []\n", ":2: colour: unknown key in the scenario"},
        {"name: x\nsteps:\n  - wait-pins: {C4: 1}\n", ":3: C4: unknown key in wait-pins"},
        {"name: x\nsteps:\n  - expect-pins: {control: {C4: 1}}\n",
         ":3: C4: unknown key in control"},
        {"name: x\nsteps:\n  - expect-pins: {data: {D8: 1}}\n", ":3: D8: unknown key in data"},
        {"name: x\nsteps:\n  - set-dip: 0b12\n", ":3: set-dip: must be a whole number"},
        {"name: x\nsteps:\n  - set-dip: 1a\n", ":3: set-dip: must be a whole number"},
        {"name: x\nsteps:\n  - expect-sequence: {data: [1, 2, 3], hold: [1s, 2s]}\n",
         ":3: hold: gives 2 durations for 3 values"},
        {"name: x\nsteps:\n  - expect-sequence: {control: [1], hold: 1s, then: 16}\n",
         ":3: then: 16 is out of range 0-15"},
        {"name: x\nsteps:\n  - expect-sequence: {data: [1], hold: 1s, repeat: 0}\n",
         ":3: repeat: 0 is out of range 1-100000"},
        {"name: x\nsteps:\n  - {delay: 1s, set-dip: 3}\n", ":3: set-dip: a step has one kind"},
        {"name: x\nsteps:\n  - delay: 1s\n    pointz: 2\n",
         ":4: pointz: unknown key beside a step"},
        {"name: x\nsteps:\n  - delay: 1s\n    points: -1\n", ":4: points: -1 is out of range"},
        {"name: x\nlimits: {memory: 12}\nsteps: []\n",
         ":2: memory: must be a size of 16MiB or more"},
        {"name: x\nlimits: {disk: 1GiB}\nsteps: []\n", ":2: disk: unknown key in limits"},
        {"name: x\nenv: {PATH: /opt}\nsteps: []\n", ":2: PATH: is set by the check itself"},
        {"name: x\nfiles: [no-existe.txt]\nsteps: []\n", ":2: files: cannot find "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Folder folder;
        const std::string scenario = folder.File("bad.yaml", c.text);
        const std::string touched = folder.Path() + "/ran";
        const std::string program = folder.File("p.sh", "#!/bin/sh\ntouch " + touched + "\n");
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        const Outcome o = Check({"--scenario=" + scenario, program});
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(scenario + c.said), std::string::npos) << o.err;
        EXPECT_TRUE(o.out.empty()) << o.out;
        EXPECT_FALSE(std::filesystem::exists(touched));
    }
}

// ParseDuration returns microseconds, so 1.5 s is 1500000, and a blank before the unit is
// accepted. A number with no unit or with two points gives nullopt and not zero, which would be a
// valid duration.
TEST(CheckScenario, DurationsCarryUnits) {
    EXPECT_EQ(check::ParseDuration("100ms"), 100000u);
    EXPECT_EQ(check::ParseDuration("1.5 s"), 1500000u);
    EXPECT_EQ(check::ParseDuration("250us"), 250u);
    EXPECT_EQ(check::ParseDuration("100"), std::nullopt);
    EXPECT_EQ(check::ParseDuration("1..2s"), std::nullopt);
}

// A program that hangs, leaves children, floods the board or writes without end is stopped and
// told, and nothing of it is left running after the check.
TEST(CheckStops, MisbehavingProgramsAreStoppedWithAllTheyStarted) {
    struct Case {
        std::vector<std::string> args;
        std::string steps;
        std::string report;
    };
    // The case of fork and exit=0 has the main program end properly while its children sleep on; a
    // later step then fails, and the children must be gone all the same.
    const std::vector<Case> cases = {
        {{"hang"}, "  - expect-exit: 0\n", "tiempo agotado (2 s)"},
        {{"fork", "hang"}, "  - expect-exit: 0\n", "tiempo agotado (2 s)"},
        {{"fork", "exit=0"},
         "  - expect-exit: 0\n  - wait-output: nunca\n",
         "esperaba una línea con «nunca»"},
        {{"flood"}, "  - expect-exit: 0\n", "tiempo agotado (2 s)"},
        {{"spew"}, "  - expect-exit: 0\n", "escribió más de 16 MiB en su salida"},
    };
    // The plain run covers stopping without bubblewrap's help; the second round is passed over
    // where no sandbox can be made.
    for (bool sandbox : {false, true}) {
        if (sandbox && !SandboxWorks()) continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.args[0] + (sandbox ? " in the sandbox" : ""));
            Folder folder;
            // The actor ignores this argument, but it shows in the process's command line, and
            // forked children keep that command line even in a session of their own. The random
            // folder name keeps parallel test runs from finding each other's processes.
            const std::string tag = "tag=" + folder.Path();
            std::vector<std::string> args = c.args;
            args.insert(args.begin(), tag);
            const std::string scenario =
                folder.File("s.yaml", "timeout: 2s\n" + Args(args) + "steps:\n" + c.steps);
            const Outcome o =
                Check({"--scenario=" + scenario, "--vcd=" + folder.Path(), CHECK_ACTOR}, sandbox);
            EXPECT_EQ(o.status, 1) << o.out << o.err;
            EXPECT_NE(o.out.find(c.report), std::string::npos) << o.out << o.err;
            // Checked once, without waiting: by the time the checker has returned, what it started
            // must already be gone.
            EXPECT_EQ(Tagged(folder.Path()), std::vector<std::string>{});
        }
    }
}

// In the sandbox a program cannot read the teacher's home or the check's own files, nor reach
// the network or the teacher's panel; outside it the same program reaches them all, so the
// test itself is sound.
TEST(CheckSandbox, NoHomeNoNetworkNoPanelNoOwnFiles) {
    if (!SandboxWorks()) GTEST_SKIP() << "bubblewrap cannot make a sandbox on this machine";
    Folder home;
    const std::string secret = home.File("secreto.txt", "no\n");
    // Readable by anyone, so that only the sandbox keeps it from the program (run as root, the
    // check runs the programs as nobody).
    ::chmod(home.Path().c_str(), 0755);
    ::chmod(secret.c_str(), 0644);
    // The teacher's panel is closed to other users: run as root, the programs' user cannot reach
    // it even outside the sandbox.
    const std::string panelOutside = ::geteuid() == 0 ? "sin conexión" : "conectado";
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    const std::string port = std::to_string(ntohs(address.sin_port));
    // The teacher's panel shares its board in the teacher's runtime folder.
    Folder runtime;
    sim::SimBoard board;
    sim::BoardServer panel(board, runtime.Path() + "/trainer-panel/board");
    ASSERT_EQ(panel.Listen(), sim::BoardServer::Start::Serving) << panel.Error();
    // The check's own files: the scenario, in a folder that is neither /tmp nor a home.
    const std::string own = std::string(CHECK_WORK) + "/sandbox";
    std::filesystem::create_directories(own);
    const std::string args = Args(
        {"open=" + secret, "net=" + port, "unix=" + panel.Path(), "open=" + own + "/open.yaml"});
    std::ofstream(own + "/open.yaml")
        << args << "steps:\n  - wait-output: abierto\n  - wait-output: conectado\n"
        << "  - wait-output: " << panelOutside << "\n  - wait-output: abierto\n";
    std::ofstream(own + "/closed.yaml")
        << Args({"open=" + secret, "net=" + port, "unix=" + panel.Path(),
                 "open=" + own + "/closed.yaml"})
        << "steps:\n  - wait-output: no abierto\n  - wait-output: sin red\n"
        << "  - wait-output: sin conexión\n  - wait-output: no abierto\n";
    const std::map<std::string, std::string> env = {{"HOME", home.Path()},
                                                    {"XDG_RUNTIME_DIR", runtime.Path()}};
    const Outcome outside = Check({"--scenario=" + own + "/open.yaml", CHECK_ACTOR}, false, env);
    EXPECT_EQ(outside.status, 0) << outside.out << outside.err;
    const Outcome inside = Check({"--scenario=" + own + "/closed.yaml", CHECK_ACTOR}, true, env);
    EXPECT_EQ(inside.status, 0) << inside.out << inside.err;
    ::close(listener);
}

// The JUnit file, read by python3-junitparser: one testcase per program named by its path, the
// failure's message the report's text.
TEST(CheckReport, JUnitReadBackByJunitparser) {
    // A failed import makes python3 exit with a non-zero status, which turns the missing package
    // into a skipped test.
    if (Spawn({"/usr/bin/python3", "-c", "import junitparser"}).status != 0)
        GTEST_SKIP() << "python3-junitparser is not installed";
    Folder folder;
    const std::string junit = folder.Path() + "/informe.xml";
    // A Spanish locale writes decimals with a comma, so LC_ALL puts the report's times to the
    // test: the Python script needs them to read as numbers above zero.
    const Outcome o =
        Check({"--scenario=" + GradingSource("contar/escenario.yaml"), "--junit=" + junit,
               Grading("contar"), Grading("contar_mal")},
              false, {{"DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}, {"LC_ALL", "es_ES.UTF-8"}});
    ASSERT_EQ(o.status, 1) << o.out << o.err;
    // With -c the first argument after the script is sys.argv[1], here the report's path. A
    // passing case has no Failure, so its line ends right after the bar and a blank.
    const Outcome read = Spawn({"/usr/bin/python3", "-c",
                                "import sys\nfrom junitparser import JUnitXml, Failure\n"
                                "for suite in JUnitXml.fromfile(sys.argv[1]):\n"
                                "  for case in suite:\n"
                                "    assert float(case.time) > 0\n"
                                "    print(case.name, '|', ' '.join(r.message for r in case.result "
                                "if isinstance(r, Failure)))\n",
                                junit});
    ASSERT_EQ(read.status, 0) << read.err;
    // Cut from the console report at the step where contar_mal fails, up to the end of that line;
    // the JUnit message must be the same text, measured times included.
    const std::string failure = o.out.substr(o.out.find("paso 2"));
    EXPECT_EQ(read.out, Grading("contar") + " | \n" + Grading("contar_mal") + " | " +
                            failure.substr(0, failure.find('\n')) + "\n");
    // With no display and no usable platform named, the picture is drawn all the same.
    const std::size_t named = o.out.find("imagen: ");
    ASSERT_NE(named, std::string::npos) << o.out << o.err;
    // The 8 is the length of "imagen: ", so the path runs from there to the end of the line.
    const std::string picture = o.out.substr(named + 8, o.out.find('\n', named) - named - 8);
    // rfind with position 0 can match at the start alone, making this a test for a prefix. No
    // --vcd is given, so the picture is expected in the JUnit file's folder.
    EXPECT_EQ(picture.rfind(folder.Path() + "/", 0), 0u) << picture;
    EXPECT_TRUE(std::filesystem::exists(picture)) << picture;
}

TEST(CheckCommandLine, BadCommandLinesGiveTwo) {
    // In turn: zero jobs, no scenario, no program, an option whose value is not joined by an
    // equals sign, an unknown option, and a report path in a folder that does not exist. The last
    // names a real scenario and program, leaving the report path as the reason for the 2.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--jobs=0", "--scenario=x", "p"}, std::vector<std::string>{"p"},
          std::vector<std::string>{"--scenario=x"},
          std::vector<std::string>{"--scenario", "x", "p"},
          std::vector<std::string>{"--frobnicate", "--scenario=x", "p"},
          std::vector<std::string>{"--scenario=" + GradingSource("contar/escenario.yaml"),
                                   "--junit=/nonexistent/informe.xml", Grading("contar")}}) {
        EXPECT_EQ(Check(args).status, 2);
    }
}

// The lines on the terminal follow the panel's language: Spanish unless --lang=en or
// TRAINER_LANG=en asks for English; --lang comes before the environment. A --lang that names
// neither is a bad command line.
TEST(CheckCommandLine, ItsLinesAreInTheLanguageAskedFor) {
    struct Case {
        std::vector<std::string> args;
        std::string environment;  // TRAINER_LANG, empty when not set
        const char* line;         // the first line on stderr
    };
    const char* spanish = "trainer-board-check: falta --scenario=FICHERO";
    const char* english = "trainer-board-check: --scenario=FILE is missing";
    const Case cases[] = {
        {{"p"}, "", spanish},
        {{"p"}, "en", english},
        {{"p"}, "es", spanish},
        {{"--lang=en", "p"}, "", english},
        {{"--lang=es", "p"}, "en", spanish},
        {{"p", "--lang=en"}, "es", english},
        {{"--lang=fr", "p"}, "", "trainer-board-check: --lang es --lang=es o --lang=en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " TRAINER_LANG=" + c.environment);
        std::vector<std::string> argv = {TRAINER_BOARD_CHECK};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Outcome o = Spawn(argv, {{"TRAINER_LANG", c.environment}});
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.line) << o.err;
    }
    // A scenario's mistakes too.
    Folder folder;
    const std::string scenario = folder.File("s.yaml", "name: x\ncolour: red\nsteps: []\n");
    for (const auto& [environment, said] :
         {std::pair{"", ":2: colour: clave desconocida en el escenario\n"},
          std::pair{"en", ":2: colour: unknown key in the scenario\n"}}) {
        SCOPED_TRACE(environment);
        const Outcome o =
            Check({"--scenario=" + scenario, CHECK_ACTOR}, false, {{"TRAINER_LANG", environment}});
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err, "trainer-board-check: " + scenario + said);
    }
}

// With no bubblewrap the check says so in one line and runs nothing, unless told to go on
// without the sandbox.
TEST(CheckCommandLine, NoBubblewrapStopsUnlessNoSandbox) {
    Folder folder;
    const std::string scenario =
        folder.File("s.yaml", "args: [\"say=hola\"]\nsteps:\n  - wait-output: hola\n");
    // A PATH with every program of /usr/bin and /bin but bubblewrap.
    const std::string bin = folder.Path() + "/bin";
    std::filesystem::create_directories(bin);
    for (const char* from : {"/usr/bin", "/bin"}) {
        for (const auto& entry : std::filesystem::directory_iterator(from)) {
            const std::string name = entry.path().filename().string();
            // Where /bin is a link to /usr/bin, the second round meets names already linked. The
            // error_code overload lets those fail quietly instead of throwing.
            std::error_code exists;
            if (name != "bwrap")
                std::filesystem::create_symlink(entry.path(), bin + "/" + name, exists);
        }
    }
    const std::map<std::string, std::string> noBwrap = {{"PATH", bin}};
    // The sandbox argument is true so that --no-sandbox is left out, which is what makes the
    // checker look for bwrap.
    const Outcome stopped = Check({"--scenario=" + scenario, CHECK_ACTOR}, true, noBwrap);
    EXPECT_EQ(stopped.status, 2);
    EXPECT_NE(stopped.err.find("bubblewrap (bwrap) is not installed"), std::string::npos)
        << stopped.err;
    // One newline in the whole error output means one line and no usage text after it.
    EXPECT_EQ(std::count(stopped.err.begin(), stopped.err.end(), '\n'), 1) << stopped.err;
    EXPECT_TRUE(stopped.out.empty()) << stopped.out;
    // The same PATH without bwrap, now with --no-sandbox: the run has to go through, so the
    // refusal above was due to the sandbox alone.
    const Outcome ran =
        Check({"--scenario=" + scenario, "--vcd=" + folder.Path(), CHECK_ACTOR}, false, noBwrap);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
}

// A failure's report ends with the last lines the program wrote on its error output.
TEST(CheckReport, FailureShowsTheEndOfTheErrorOutput) {
    Folder folder;
    const std::string scenario = folder.File("s.yaml", "steps:\n  - expect-exit: 0\n");
    const std::string program =
        folder.File("p.py",
                    "#!/usr/bin/python3\nimport sys\nfor n in range(9):\n    print('línea', n, "
                    "file=sys.stderr)\nraise SystemExit(4)\n");
    ::chmod(folder.Path().c_str(), 0755);  // run as root, the check runs it as nobody
    ::chmod(program.c_str(), 0755);
    const Outcome o = Check({"--scenario=" + scenario, "--vcd=" + folder.Path(), program});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("terminó con estado 4 a los "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("      su salida de error termina así:\n      | línea 4\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("      | línea 8\n"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("| línea 3"), std::string::npos) << o.out;
}

// Stopped itself (Ctrl-C, a cancelled CI job), the check ends the programs it runs and all they
// started before it goes.
TEST(CheckStops, InterruptedCheckLeavesNothingRunning) {
    Folder folder;
    const std::string tag = "tag=" + folder.Path();
    const std::string scenario =
        folder.File("s.yaml", "timeout: 60s\n" + Args({tag, "fork", "say=listo", "hang"}) +
                                  "steps:\n  - expect-exit: 0\n");
    const std::string junit = "--junit=" + folder.Path() + "/informe.xml";
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::setenv("TRAINER_ALLOW_NO_SANDBOX", "1", 1);
        // Two programs one after the other: the first is stopped, the second never begins.
        ::execl(TRAINER_BOARD_CHECK, TRAINER_BOARD_CHECK, "--no-sandbox", "--jobs=1",
                ("--scenario=" + scenario).c_str(), ("--vcd=" + folder.Path()).c_str(),
                junit.c_str(), CHECK_ACTOR, CHECK_ACTOR, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // The program and its three children and grandchild are up.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Tagged(folder.Path()).size() < 4 && std::chrono::steady_clock::now() < limit) {
        ::poll(nullptr, 0, 10);
    }
    ASSERT_GE(Tagged(folder.Path()).size(), 4u);
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    // SIGKILL is on its way to each; none may be left once it has arrived.
    while (!Tagged(folder.Path()).empty() && std::chrono::steady_clock::now() < limit) {
        ::poll(nullptr, 0, 10);
    }
    EXPECT_EQ(Tagged(folder.Path()), std::vector<std::string>{});
    // What it had is told, each unfinished run marked, and the JUnit file written.
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    const std::string stopped = "FAIL 0/1  " CHECK_ACTOR
                                "\n      paso 1 (expect-exit, línea 4): "
                                "interrumpido: la corrección se detuvo a los ";
    EXPECT_NE(report.find(stopped), std::string::npos) << report;
    EXPECT_NE(report.find("FAIL 0/1  " CHECK_ACTOR "\n      interrumpido: la corrección se detuvo "
                          "antes de ejecutarlo\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("0 de 2 programas pasan\n"), std::string::npos) << report;
    std::ifstream in(folder.Path() + "/informe.xml");
    std::stringstream xml;
    xml << in.rdbuf();
    EXPECT_NE(xml.str().find("interrumpido"), std::string::npos) << xml.str();
}

// What a killed check left in the folder of the private folders is removed by the next one, but
// never a folder whose check is alive (it holds its lock) nor one without a lock.
TEST(CheckStops, LeftoversOfAKilledCheckAreRemoved) {
    Folder base;
    ::chmod(base.Path().c_str(), 0755);  // a folder the programs' user can pass through
    auto make = [&](const std::string& name, bool lock) {
        const std::string at = base.Path() + "/trainer-board-check-" + name;
        std::filesystem::create_directories(at + "/tmp");
        std::ofstream(at + "/tmp/f") << "x";
        if (lock) std::ofstream(at + "/lock") << "";
        return at;
    };
    const std::string dead = make("muerto", true);
    const std::string alive = make("vivo", true);
    const std::string unlocked = make("sin", false);
    const int held = ::open((alive + "/lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const std::string scenario = base.File("s.yaml", "steps:\n  - expect-exit: 0\n");
    const Outcome o =
        Check({"--scenario=" + scenario, CHECK_ACTOR}, false, {{"TMPDIR", base.Path()}});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_TRUE(std::filesystem::exists(alive + "/tmp/f"));
    EXPECT_TRUE(std::filesystem::exists(unlocked + "/tmp/f"));
    ::close(held);
}

// The VPL scripts run as VPL's jail runs them: vpl_evaluate.sh (and vpl_run.sh) in the
// submission's folder writes vpl_execution, which then runs and gives the comments and the grade
// (the report).
TEST(CheckReport, VplScriptsRunAsTheJailRunsThem) {
    for (const auto& [program, grade] : std::vector<std::pair<std::string, std::string>>{
             {"contar.py", "Grade :=>> 10.00\n"}, {"contar_mal.py", "Grade :=>> "}}) {
        SCOPED_TRACE(program);
        Folder jail;
        ::chmod(jail.Path().c_str(), 0755);
        std::filesystem::copy_file(GradingSource("contar/" + program), jail.Path() + "/" + program);
        std::filesystem::copy_file(GradingSource("contar/escenario.yaml"),
                                   jail.Path() + "/escenario.yaml");
        std::filesystem::copy_file(GradingSource("vpl/vpl_evaluate.sh"),
                                   jail.Path() + "/vpl_evaluate.sh");
        const std::string path = std::filesystem::path(TRAINER_BOARD_CHECK).parent_path().string() +
                                 ":" + std::filesystem::path(BOARD_RUN).parent_path().string() +
                                 ":/usr/bin:/bin";
        const std::string script = "cd " + jail.Path() +
                                   " && bash ./vpl_evaluate.sh && test -x vpl_execution && "
                                   "./vpl_execution";
        const Outcome o = Spawn({"/bin/sh", "-c", script}, {{"PATH", path},
                                                            {"VPL_SUBFILES", program},
                                                            {"CI", "true"},
                                                            {"TRAINER_ALLOW_NO_SANDBOX", ""}});
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_EQ(o.out.rfind("<|--\n", 0), 0u) << o.out;
        const std::size_t at = o.out.find("--|>\nGrade :=>> ");
        ASSERT_NE(at, std::string::npos) << o.out;
        EXPECT_EQ(o.out.substr(at + 5, grade.size()), grade) << o.out;
        if (program == "contar_mal.py") {
            EXPECT_NE(o.out.substr(at + 5), "Grade :=>> 10.00\n") << o.out;
            EXPECT_NE(o.out.find("  ./contar_mal.py\n"), std::string::npos) << o.out;
            EXPECT_NE(o.out.find("\n-FAIL "), std::string::npos) << o.out;
        }
        // "Run": the report in the console, for the student to try before sending.
        std::filesystem::copy_file(GradingSource("vpl/vpl_run.sh"), jail.Path() + "/vpl_run.sh");
        std::filesystem::remove(jail.Path() + "/vpl_execution");
        const Outcome run = Spawn(
            {"/bin/sh", "-c", "cd " + jail.Path() + " && bash ./vpl_run.sh && ./vpl_execution"},
            {{"PATH", path},
             {"VPL_SUBFILES", program},
             {"CI", "true"},
             {"TRAINER_ALLOW_NO_SANDBOX", ""}});
        const bool right = program == "contar.py";
        EXPECT_EQ(run.status, right ? 0 : 1) << run.out << run.err;
        // "PASS 10/10  ./contar.py", "FAIL 1/10  ./contar_mal.py".
        EXPECT_EQ(run.out.rfind(right ? "PASS " : "FAIL ", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("  ./" + program + "\n"), std::string::npos) << run.out;
    }
}

// The scenario's 5-way switch: bit 0 is switch 1, on pin 11 (BUSY, status bit 7, inverted),
// bit 1 switch 2 on pin 10 (ACK, bit 6), bit 4 switch 5 on pin 15 (ERROR, bit 3): switches 1
// and 2 read &H40, switch 5 alone &H88.
TEST(CheckScenario, StatusSwitchOneIsBitZero) {
    Folder folder;
    // The expected values traced: 3 closes switches 1 and 2, so inverted bit 7 reads 0 and bit 6
    // reads 1, giving 64. 16 closes switch 5 alone, so bit 7 reads 1 again and bit 3 reads 1,
    // giving 128 + 8 = 136. The actor's 200 ms pause leaves time for set-status before its second
    // read.
    const std::string scenario = folder.File(
        "s.yaml", "board: {status: 3}\n" + Args({"status", "ms=200", "status", "hang"}) +
                      "steps:\n  - wait-pins: {data: 64, timeout: 2s}\n  - set-status: 16\n"
                      "  - wait-pins: {data: 136, timeout: 2s}\n");
    const Outcome o = Check({"--scenario=" + scenario, "--vcd=" + folder.Path(), CHECK_ACTOR});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
}

// A sequence with its holds, repeat: and then:, and points beside the steps, as read.
TEST(CheckScenario, SequenceHoldsRepeatThenAndPoints) {
    const check::Scenario s = check::ParseScenario(
        "steps:\n  - expect-sequence: {data: [1, 2], hold: [100ms, 300ms], repeat: 2, then: 0, "
        "tolerance: 10%}\n    points: 4\n  - delay: 1s\n  - {points: 0, expect-exit: 0}\n",
        "s.yaml");
    ASSERT_EQ(s.steps.size(), 3u);
    const check::Step& q = s.steps[0];
    EXPECT_EQ(q.values, (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(q.holds, (std::vector<std::uint64_t>{100000, 300000, 100000, 300000}));
    EXPECT_EQ(q.then, 0);
    EXPECT_EQ(check::ToleranceUs(q, 300000), 30000u);
    EXPECT_EQ(q.points, 4u);
    EXPECT_EQ(s.steps[1].points, 1u);
    EXPECT_EQ(s.steps[2].points, 0u);
    EXPECT_EQ(s.steps[2].kind, check::StepKind::ExpectExit);
    EXPECT_EQ(check::PossiblePoints(s), 5u);
    EXPECT_EQ(check::EarnedPoints(s, 1), 4u);
}

// The manual gives every key the reader takes, every step and the default timeout, and every
// key its scenario section writes is one the reader takes.
TEST(CheckScenario, ManualGivesEveryKeyOfTheReader) {
    std::ifstream in(TRAINER_MAN_PAGE);
    ASSERT_TRUE(in) << TRAINER_MAN_PAGE;
    std::stringstream text;
    text << in.rdbuf();
    std::string man = text.str();
    // Without troff's escapes of the hyphen.
    for (std::size_t at; (at = man.find("\\-")) != std::string::npos;) man.erase(at, 1);
    const std::size_t from = man.find(".SH SCENARIO");
    ASSERT_NE(from, std::string::npos);
    const std::string section = man.substr(from, man.find(".SH", from + 1) - from);
    auto word = [&](const std::string& w) {
        for (std::size_t at = 0; (at = section.find(w, at)) != std::string::npos; ++at) {
            const bool startOk =
                at == 0 || !(std::isalnum(static_cast<unsigned char>(section[at - 1])) ||
                             section[at - 1] == '-');
            const std::size_t end = at + w.size();
            const bool endOk =
                end >= section.size() ||
                !(std::isalnum(static_cast<unsigned char>(section[end])) || section[end] == '-');
            if (startOk && endOk) return true;
        }
        return false;
    };
    for (const check::ScenarioKey& k : check::ScenarioKeys())
        EXPECT_TRUE(word(k.name)) << k.where << ": " << k.name;
    for (const std::string& step : check::StepNames()) EXPECT_TRUE(word(step)) << step;
    EXPECT_NE(section.find("(default " + std::to_string(check::DefaultTimeoutUs / 1000000) + "s)"),
              std::string::npos);
    EXPECT_EQ(man.find("RoB"), std::string::npos);
    // Each "key:" the section writes (in its headings, its examples and within braces) is the
    // reader's.
    std::set<std::string> known;
    for (const check::ScenarioKey& k : check::ScenarioKeys()) known.insert(k.name);
    for (const std::string& step : check::StepNames()) known.insert(step);
    std::istringstream lines(section);
    bool example = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(".nf", 0) == 0 || line.rfind(".fi", 0) == 0) example = line[1] == 'n';
        const bool whole = example || line.rfind(".B", 0) == 0;
        int depth = 0;
        for (std::size_t at = 0; at < line.size(); ++at) {
            depth += line[at] == '{' ? 1 : line[at] == '}' ? -1 : 0;
            if (line[at] != ':' || (!whole && depth == 0)) continue;
            std::size_t b = at;
            while (b > 0 &&
                   (std::isalnum(static_cast<unsigned char>(line[b - 1])) || line[b - 1] == '-'))
                --b;
            const std::string key = line.substr(b, at - b);
            if (key.empty() || !std::isalpha(static_cast<unsigned char>(key[0]))) continue;
            const bool pin = key.size() == 2 && (key[0] == 'D' || key[0] == 'C') &&
                             std::isdigit(static_cast<unsigned char>(key[1]));
            EXPECT_TRUE(pin || known.count(key) != 0) << key << " in: " << line;
        }
    }
}

// A table of scenarios and programs (the actor's writes): each program's verdict, its points,
// and the failure's words. Holds are 100 ms and more, with wide tolerances, and the wrong
// programs are wrong by far more than a loaded machine's delays.
TEST(CheckSequences, ScenariosTimesProgramsGiveVerdictAndPoints) {
    const std::string head = "name: caso\ntimeout: 10s\nsteps:\n  - wait-output: go\n";
    const std::string tail = "  - expect-exit: 0\n    points: 2\n";
    const std::map<std::string, std::string> scenarios = {
        {"then",
         head +
             "  - expect-sequence: {data: [1, 2, 3], hold: 200ms, tolerance: 40%, then: 0}\n"
             "    points: 3\n" +
             tail},
        {"holds", head +
                      "  - expect-sequence: {data: [1, 2, 3], hold: [200ms, 600ms, 200ms], "
                      "tolerance: 40%, then: 0}\n    points: 3\n" +
                      tail},
        {"open end", head +
                         "  - expect-sequence: {data: [1, 2, 3], hold: 200ms, tolerance: 40%}\n"
                         "    points: 3\n" +
                         tail},
        {"repeat", head +
                       "  - expect-sequence: {control: [1, 2], hold: 200ms, tolerance: 40%, "
                       "repeat: 2, then: 0}\n    points: 3\n" +
                       tail},
    };
    auto writes = [](std::vector<int> values, std::vector<int> ms, bool control = false) {
        std::vector<std::string> args = {"say=go"};
        for (std::size_t k = 0; k < values.size(); ++k) {
            // The control register: C0, C1 and C3 are inverted at the connector.
            const int v = control ? values[k] ^ 0x0B : values[k];
            args.push_back((control ? "c=" : "d=") + std::to_string(v));
            if (k < ms.size()) args.push_back("ms=" + std::to_string(ms[k]));
        }
        args.emplace_back("exit=0");
        return args;
    };
    struct Case {
        const char* name;
        const char* scenario;
        std::vector<std::string> args;
        std::string verdict;
        std::string words;  // of the failure; empty for a pass
    };
    const std::vector<Case> cases = {
        {"right", "then", writes({1, 2, 3, 0}, {200, 200, 200}), "PASS 6/6", ""},
        {"junk first", "then", writes({255, 1, 2, 3, 0}, {500, 200, 200, 200}), "FAIL 1/6",
         "paso 2 (expect-sequence, línea 6): esperaba primero el valor 1 de 3, D = 1 (00000001), "
         "vi 255 a los "},
        {"off by one", "then", writes({2, 3, 4, 0}, {200, 200, 200}), "FAIL 1/6",
         "esperaba primero el valor 1 de 3, D = 1 (00000001), vi 2 a los "},
        {"value after the last", "then", writes({1, 2, 3, 4, 0}, {200, 200, 200, 200}), "FAIL 1/6",
         "esperaba después del último valor D = 0 (00000000), vi 4 a los "},
        {"last held too long", "then", writes({1, 2, 3, 0}, {200, 200, 1200}), "FAIL 1/6",
         "esperaba el valor 3 de 3, D = 3 (00000011), durante 120–280 ms, vi 3 durante más de 280 "
         "ms, desde los "},
        {"last left on", "open end", writes({1, 2, 3}, {200, 200, 1200}), "FAIL 1/6",
         "vi 3 durante más de 280 ms, desde los "},
        {"open end, right", "open end", writes({1, 2, 3, 0}, {200, 200, 200}), "PASS 6/6", ""},
        {"hold a value, right", "holds", writes({1, 2, 3, 0}, {200, 600, 200}), "PASS 6/6", ""},
        {"hold a value, all alike", "holds", writes({1, 2, 3, 0}, {200, 200, 200}), "FAIL 1/6",
         "esperaba el valor 2 de 3, D = 2 (00000010), durante 360–840 ms, vi 2 solo durante "},
        {"repeat, right", "repeat", writes({1, 2, 1, 2, 0}, {200, 200, 200, 200}, true), "PASS 6/6",
         ""},
        {"repeat, one short", "repeat", writes({1, 2, 1, 0}, {200, 200, 200}, true), "FAIL 1/6",
         "esperaba el valor 4 de 4, C = 2 (0010), durante 120–280 ms, vi 0 a los "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        std::string text = scenarios.at(c.scenario);
        text.insert(text.find("steps:"), Args(c.args));
        const std::string scenario = folder.File("s.yaml", text);
        const Outcome o = Check({"--scenario=" + scenario, "--vcd=" + folder.Path(), CHECK_ACTOR});
        EXPECT_EQ(o.status, c.words.empty() ? 0 : 1) << o.out << o.err;
        EXPECT_EQ(o.out.rfind(c.verdict + "  " CHECK_ACTOR "\n", 0), 0u) << o.out << o.err;
        if (!c.words.empty()) {
            EXPECT_NE(o.out.find(c.words), std::string::npos) << o.out;
        }
    }
}

// A step's timeout never runs past the run's: the run ends at its own timeout.
TEST(CheckSteps, StepTimeoutEndsAtTheRunsTimeout) {
    for (const char* step : {"  - wait-pins: {data: 9, timeout: 30s}\n",
                             "  - wait-output: {text: nunca, timeout: 30s}\n",
                             "  - expect-sequence: {data: [9], hold: 1s, timeout: 30s}\n"}) {
        SCOPED_TRACE(step);
        Folder folder;
        const std::string scenario =
            folder.File("s.yaml", "timeout: 1s\n" + Args({"hang"}) + "steps:\n" + step);
        const auto start = std::chrono::steady_clock::now();
        const Outcome o = Check({"--scenario=" + scenario, "--vcd=" + folder.Path(), CHECK_ACTOR});
        // Well short of the step's own 30 s, whatever the load.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        EXPECT_NE(o.out.find("tiempo agotado (1 s): esperaba "), std::string::npos) << o.out;
        EXPECT_NE(o.out.find(" 1,00 s"), std::string::npos) << o.out;
    }
}

// A history of changes for the judges: the data lines at each time, from D = 0 at 0.
std::vector<check::PinChange> History(const std::vector<std::pair<std::uint64_t, int>>& data) {
    std::vector<check::PinChange> h(1);
    for (const auto& [us, value] : data) {
        check::PinChange c = h.back();
        c.us = us;
        c.pins.levels = (c.pins.levels & ~0xFFu) | static_cast<std::uint32_t>(value);
        h.push_back(c);
    }
    return h;
}

// A judge fed the history change by change, as a live run feeds it, gives the verdict it gives
// fed the history whole.
TEST(CheckJudge, LiveAndRecordedGiveTheSameVerdict) {
    const check::Scenario s = check::ParseScenario(
        "timeout: 10s\nsteps:\n  - expect-sequence: {data: [1, 2, 3], hold: 100ms, tolerance: "
        "20ms, then: 0}\n",
        "s.yaml");
    const std::vector<std::vector<std::pair<std::uint64_t, int>>> histories = {
        {{50000, 1}, {150000, 2}, {250000, 3}, {350000, 0}},  // right
        {{50000, 7}, {150000, 1}},                            // junk first
        {{50000, 1}, {100000, 2}},                            // too short
        {{50000, 1}, {150000, 2}, {250000, 3}},               // the last left on
        {{50000, 1}, {150000, 2}, {250000, 3}, {350000, 4}},  // a value after the last
        {{50000, 1}, {300000, 2}},                            // too long
        {},                                                   // nothing at all
    };
    const check::RunLimits limits{10'000'000, 10'000'000};
    for (const auto& data : histories) {
        const std::vector<check::PinChange> h = History(data);
        check::LinesSoFar whole;
        whole.changes = &h;
        whole.knownUs = 20'000'000;
        check::PinJudge once(s.steps[0], 0, 0, limits);
        const check::Verdict expected = once.Advance(whole);
        ASSERT_NE(expected.state, check::Verdict::State::Wait);
        // Fed as it comes: the changes so far, at every millisecond.
        std::vector<check::PinChange> so(h.begin(), h.begin() + 1);
        check::PinJudge live(s.steps[0], 0, 0, limits);
        check::Verdict v;
        for (std::uint64_t now = 0; now <= 20'000'000; now += 1000) {
            while (so.size() < h.size() && h[so.size()].us <= now) so.push_back(h[so.size()]);
            check::LinesSoFar lines;
            lines.changes = &so;
            lines.knownUs = now;
            v = live.Advance(lines);
            if (v.state != check::Verdict::State::Wait) break;
        }
        EXPECT_EQ(v.state, expected.state) << expected.failure;
        EXPECT_EQ(v.failure, expected.failure);
        EXPECT_EQ(v.cursorUs, expected.cursorUs);
        EXPECT_EQ(v.failedAtUs, expected.failedAtUs);
    }
}

// A failing sequence shows every one of its values for the picture, the value after the last
// too, and names the element and the allowed range.
TEST(CheckJudge, SequenceFailureNamesTheValueAndItsRangeAndDrawsEveryValue) {
    const check::Scenario s = check::ParseScenario(
        "steps:\n  - expect-sequence: {data: [1, 2, 3, 4, 5, 6], hold: 300ms, tolerance: 30%, "
        "then: 0}\n",
        "s.yaml");
    const std::vector<check::PinChange> h =
        History({{100000, 1}, {400000, 2}, {700000, 3}, {1000000, 4}, {1100000, 5}});
    check::LinesSoFar lines;
    lines.changes = &h;
    lines.knownUs = 5'000'000;
    check::PinJudge judge(s.steps[0], 0, 0, check::RunLimits{});
    const check::Verdict v = judge.Advance(lines);
    ASSERT_EQ(v.state, check::Verdict::State::Fail);
    EXPECT_EQ(v.failure,
              "esperaba el valor 4 de 6, D = 4 (00000100), durante 210–390 ms, vi 4 solo durante "
              "100 ms, desde los 1,00 s");
    ASSERT_EQ(v.expected.size(), 7u);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(v.expected[k].value, k + 1);
    EXPECT_EQ(v.expected[0].fromUs, 100000u);
    EXPECT_EQ(v.expected[3].fromUs, 1000000u);
    EXPECT_EQ(v.expected[6].value, 0u);
    EXPECT_EQ(v.expected[6].fromUs, v.expected[5].toUs);
}

// The variants of a history: those that change what the reference wrote, each judged by the
// scenario as a run is; the reference itself passes again on its own recording.
TEST(CheckStrength, VariantsOfARecordedHistory) {
    const std::vector<check::PinChange> reference =
        History({{100000, 1}, {200000, 2}, {300000, 3}, {400000, 0}});
    std::set<std::string> names;
    for (const check::Variant& v : check::MakeVariants(reference)) names.insert(v.name);
    EXPECT_EQ(names, (std::set<std::string>{
                         "cada valor de D uno más", "cada valor de D uno menos",
                         "los bits de D en orden inverso", "un valor de D más al final",
                         "un valor de D menos al final", "basura en D antes del primer valor",
                         "D sin apagar al final", "cada espera el doble", "cada espera la mitad"}));
    // No variant of the control lines, which it never wrote; none of a reversal that reverses
    // nothing (00011000, 00100100).
    std::set<std::string> palindromes;
    for (const check::Variant& v : check::MakeVariants(History({{100000, 0x18}, {200000, 0x24}})))
        palindromes.insert(v.name);
    EXPECT_EQ(palindromes.count("los bits de D en orden inverso"), 0u);
    EXPECT_EQ(palindromes.count("cada valor de D uno más"), 1u);

    check::RunResult run;
    run.passed = true;
    run.changes = reference;
    run.recording.stepEndUs = {50000, 0, 450000};
    run.recording.ended = true;
    run.recording.endedUs = 450000;
    const std::string steps =
        "steps:\n  - wait-output: go\n  - expect-sequence: {data: [1, 2, 3], hold: 100ms, "
        "tolerance: 40%, then: 0}\n  - expect-exit: 0\n";
    const check::Scenario strict = check::ParseScenario(steps, "s.yaml");
    EXPECT_TRUE(check::JudgeRecorded(strict, reference, run.recording, [](std::uint64_t t) {
                    return t;
                }).passed);
    const check::Strength all = check::JudgeVariants(strict, run);
    EXPECT_EQ(all.made, 9u);
    EXPECT_EQ(all.passing, std::vector<std::string>{});
    EXPECT_EQ(check::StrengthText(all), "el escenario suspende las 9 variantes de la referencia\n");
    // Without then: and with a wide tolerance, a value more at the end and every hold halved pass.
    std::string loose = steps;
    loose.replace(loose.find("40%, then: 0"), 12, "50%");
    const check::Strength weak = check::JudgeVariants(check::ParseScenario(loose, "s.yaml"), run);
    EXPECT_EQ(weak.passing,
              (std::vector<std::string>{"un valor de D más al final", "cada espera la mitad"}));
}

// --strength runs the right solution once and tells the variants its scenario still passes.
TEST(CheckStrength, CommandLineListsTheVariantsStillPassed) {
    Folder folder;
    const std::string scenario = folder.File(
        "s.yaml", Args({"say=go", "c=10", "ms=200", "c=9", "ms=200", "c=11", "exit=0"}) +
                      "steps:\n  - wait-output: go\n  - expect-sequence: {control: [1, 2], hold: "
                      "200ms, tolerance: 40%}\n  - expect-exit: 0\n");
    const Outcome weak = Check({"--scenario=" + scenario, "--strength", CHECK_ACTOR});
    EXPECT_EQ(weak.status, 1) << weak.out << weak.err;
    EXPECT_NE(weak.out.find("PASS 3/3  " CHECK_ACTOR "\n"), std::string::npos) << weak.out;
    EXPECT_NE(weak.out.find("  - un valor de C más al final\n"), std::string::npos) << weak.out;
    EXPECT_EQ(weak.out.find("inversión"), std::string::npos) << weak.out;
    const std::string strong = folder.File(
        "t.yaml", Args({"say=go", "c=10", "ms=200", "c=9", "ms=200", "c=11", "exit=0"}) +
                      "steps:\n  - wait-output: go\n  - expect-sequence: {control: [1, 2], hold: "
                      "200ms, tolerance: 40%, then: 0}\n  - expect-exit: 0\n");
    const Outcome o = Check({"--scenario=" + strong, "--strength", CHECK_ACTOR});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("el escenario suspende las "), std::string::npos) << o.out;
    // One program only, the reference.
    EXPECT_EQ(Check({"--scenario=" + strong, "--strength", CHECK_ACTOR, CHECK_ACTOR}).status, 2);
}

// A table of programs, each with the verdict it must get, all at once with eight jobs on a
// machine kept busy, in the sandbox and without it: what the program gets (a clean environment,
// an unprivileged user, the scenario's variables), what it may see, its limits, the real end of
// a death by a signal, its escapes shown escaped, and hints for a CRLF #! line and a missing
// execute permission.
TEST(CheckSandbox, ProgramsGetTheirVerdicts) {
    const bool root = ::geteuid() == 0;
    Folder folder;
    ::chmod(folder.Path().c_str(), 0755);
    const std::string outside = std::string(CHECK_WORK) + "/fuera.txt";
    std::ofstream(outside) << "fuera\n";
    // The reader in a folder of its own, with its sibling; the others side by side.
    std::filesystem::create_directories(folder.Path() + "/lector");
    ::chmod((folder.Path() + "/lector").c_str(), 0755);
    folder.File("lector/hermano.txt", "soy-hermano\n");
    const std::string course = std::string(CHECK_WORK) + "/curso";
    std::filesystem::create_directories(course);
    std::ofstream(course + "/datos.txt") << "datos\n";
    struct Case {
        std::string name;
        std::string text;
        std::string report;  // empty: it passes
        bool sandboxOnly;
    };
    const std::vector<Case> cases = {
        {"senal.py",
         "#!/usr/bin/python3\nimport os, signal, time\ntime.sleep(0.1)\n"
         "os.kill(os.getpid(), signal.SIGSEGV)\n",
         "terminó por la señal 11 (SIGSEGV) a los ", false},
        {"entorno.sh",
         "#!/bin/sh\n[ -z \"$GRADING_FAKE_SECRET\" ] && [ \"$HOME\" = /tmp ] && "
         "[ \"$CURSO\" = sistemas ] && [ \"$PATH\" = /usr/local/bin:/usr/bin:/bin ] && " +
             std::string(root ? "[ \"$(id -u)\" = 65534 ] && " : "") +
             "touch \"$TMPDIR/escribe\" && exit 0\nenv; id; exit 1\n",
         "", false},
        {"lector/lector.sh",
         "#!/bin/sh\ncat /etc/shadow 2>/dev/null && exit 1\ncat " + outside +
             " 2>/dev/null && exit 2\nls /home/* /root 2>/dev/null && exit 3\n"
             "grep -q soy-hermano \"$(dirname \"$0\")/hermano.txt\" || exit 4\n"
             "touch \"$(dirname \"$0\")/nuevo\" 2>/dev/null && exit 5\n"
             "grep -q datos " +
             course +
             "/datos.txt || exit 6\n"
             "[ -e \"$(dirname \"$0\")/../senal.py\" ] && exit 7\nexit 0\n",
         "", true},
        {"plano.sh",
         "#!/bin/sh\n[ -e \"$(dirname \"$0\")/senal.py\" ] && exit 1\n"
         "[ -s \"$(dirname \"$0\")/s.yaml\" ] && exit 2\nexit 0\n",
         "", true},
        {"memoria.py",
         "#!/usr/bin/python3\nx = []\nwhile True:\n    x.append(bytearray(8 << 20))\n",
         "superó el límite de memoria (64 MiB) a los ", false},
        {"procesos.sh", "#!/bin/sh\nwhile :; do sleep 30 & done\n",
         "superó el límite de procesos (32) a los ", false},
        {"llena.sh",
         "#!/bin/sh\ni=0\nwhile :; do head -c 4194304 /dev/zero > \"$TMPDIR/f$i\"; "
         "i=$((i+1)); done\n",
         "superó el límite de /tmp (16 MiB) a los ", false},
        {"escapes.sh", "#!/bin/sh\nprintf 'x\\033[2J\\033[HPASS\\r\\n' >&2\nexit 1\n",
         "| x\\x1b[2J\\x1b[HPASS\n", false},
        {"crlf.sh", "#!/bin/sh\r\nexit 0\r\n", "termina en CRLF", false},
        {"sin_permiso.sh", "#!/bin/sh\nexit 0\n", "chmod +x", false},
    };
    const std::string scenario =
        folder.File("s.yaml", "timeout: 20s\nenv: {CURSO: sistemas}\nfiles: [" + course +
                                  "/datos.txt]\nlimits: {memory: 64MiB, processes: 32, tmp: "
                                  "16MiB}\nsteps:\n  - expect-exit: 0\n");
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (unsigned k = 0; k < std::max(1u, std::thread::hardware_concurrency()); ++k) {
        load.emplace_back([&] {
            // Every processor kept busy, at the lowest priority: the other tests that run
            // beside this one in the suite are not starved by it.
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
            volatile unsigned long n = 0;
            while (!stop.load(std::memory_order_relaxed)) n = n + 1;
        });
    }
    for (bool sandbox : {true, false}) {
        if (sandbox && !SandboxWorks()) continue;
        SCOPED_TRACE(sandbox ? "in the sandbox" : "without it");
        std::vector<std::string> args = {"--scenario=" + scenario, "--jobs=8",
                                         "--out=" + folder.Path() + "/out"};
        for (const Case& c : cases) {
            if (c.sandboxOnly && !sandbox) continue;
            const std::string p = folder.File(c.name, c.text);
            ::chmod(p.c_str(), c.name == "sin_permiso.sh" ? 0644 : 0755);
            args.push_back(p);
        }
        for (const char* file : {"/j.xml", "/n.csv", "/c.json"}) {
            const std::string option = std::string(file) == "/j.xml"   ? "--junit="
                                       : std::string(file) == "/n.csv" ? "--csv="
                                                                       : "--classroom=";
            args.insert(args.begin() + 1, option + folder.Path() + "/out" + file);
        }
        std::filesystem::create_directories(folder.Path() + "/out");
        const Outcome o = Check(args, sandbox, {{"GRADING_FAKE_SECRET", "hunter2"}});
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        EXPECT_EQ(o.out.find("hunter2"), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find('\x1b'), std::string::npos) << o.out;
        // No program's escape reaches a file either.
        for (const char* file : {"/j.xml", "/n.csv", "/c.json"}) {
            std::ifstream in(folder.Path() + "/out" + file, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            const std::string written = text.str();
            EXPECT_FALSE(written.empty()) << file;
            EXPECT_EQ(written.find('\x1b'), std::string::npos) << file << written;
            EXPECT_EQ(written.find("hunter2"), std::string::npos) << file;
        }
        for (const Case& c : cases) {
            if (c.sandboxOnly && !sandbox) continue;
            SCOPED_TRACE(c.name);
            // Its verdict line: "PASS 3/3  PROGRAM" or "FAIL 1/3  PROGRAM".
            const std::size_t name = o.out.find("  " + folder.Path() + "/" + c.name + "\n");
            ASSERT_NE(name, std::string::npos) << o.out;
            const std::size_t line = o.out.rfind('\n', name);
            const std::size_t at = line == std::string::npos ? 0 : line + 1;
            EXPECT_EQ(o.out.substr(at, 5), c.report.empty() ? "PASS " : "FAIL ") << o.out;
            const std::size_t end = o.out.find("\nFAIL ", at + 1);
            const std::string block =
                o.out.substr(at, std::min(end, o.out.find("\nPASS ", at + 1)) - at);
            if (!c.report.empty()) {
                EXPECT_NE(block.find(c.report), std::string::npos) << block;
            }
        }
        EXPECT_FALSE(std::filesystem::exists(folder.Path() + "/lector/nuevo"));
    }
    stop = true;
    for (std::thread& t : load) t.join();
}

// In CI an unsandboxed check is refused unless the job allows it, and then said once.
TEST(CheckCommandLine, NoSandboxInCiNeedsLeave) {
    Folder folder;
    const std::string scenario = folder.File("s.yaml", "steps:\n  - expect-exit: 0\n");
    const std::vector<std::string> argv = {TRAINER_BOARD_CHECK, "--no-sandbox",
                                           "--scenario=" + scenario, CHECK_ACTOR};
    const Outcome refused = Spawn(argv, {{"CI", "true"}, {"TRAINER_ALLOW_NO_SANDBOX", ""}});
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("TRAINER_ALLOW_NO_SANDBOX=1"), std::string::npos) << refused.err;
    EXPECT_TRUE(refused.out.empty()) << refused.out;
    const Outcome allowed = Spawn(argv, {{"CI", "true"}, {"TRAINER_ALLOW_NO_SANDBOX", "1"}});
    EXPECT_EQ(allowed.status, 0) << allowed.out << allowed.err;
    EXPECT_EQ(std::count(allowed.err.begin(), allowed.err.end(), '\n'), 1) << allowed.err;
    EXPECT_NE(allowed.err.find("WITHOUT a sandbox"), std::string::npos) << allowed.err;
}

// Every output read back by its consumer's rules: the CSV by python3's csv, the GitHub
// Classroom result by json, the JUnit file by xml.etree, VPL's by its own marks.
TEST(CheckReport, OutputsReadBackByTheirConsumers) {
    Folder folder;
    const std::string csv = folder.Path() + "/notas.csv";
    const std::string classroom = folder.Path() + "/classroom.json";
    const std::string junit = folder.Path() + "/informe.xml";
    const std::vector<std::string> programs = {Grading("contar"), Grading("contar_mal")};
    std::vector<std::string> args = {"--scenario=" + GradingSource("contar/escenario.yaml"),
                                     "--csv=" + csv, "--classroom=" + classroom,
                                     "--junit=" + junit};
    args.insert(args.end(), programs.begin(), programs.end());
    const Outcome o = Check(args);
    ASSERT_EQ(o.status, 1) << o.out << o.err;
    const std::string steps = std::to_string(
        check::PossiblePoints(check::LoadScenario(GradingSource("contar/escenario.yaml"))));
    const Outcome read =
        Spawn({"/usr/bin/python3", "-c",
               "import csv, json, sys, xml.etree.ElementTree as ET\n"
               "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
               "assert rows[0][:4] == ['programa', 'veredicto', 'puntos', 'de'], rows[0]\n"
               "for r in rows[1:]: print('csv', r[1], r[2], r[3], r[4])\n"
               "c = json.load(open(sys.argv[2]))\n"
               "print('classroom', c['max_score'], [(t['name'] == sys.argv[4 + i], t['status'], "
               "t['score'], bool(t['message'])) for i, t in enumerate(c['tests'])])\n"
               "for case in ET.parse(sys.argv[3]).getroot().iter('testcase'):\n"
               "  p = {x.get('name'): x.get('value') for x in case.iter('property')}\n"
               "  print('junit', p['points'], p['possible'], case.find('failure') is not None)\n",
               csv, classroom, junit, programs[0], programs[1]});
    ASSERT_EQ(read.status, 0) << read.err;
    // contar_mal passes the first step only.
    EXPECT_EQ(read.out, "csv PASS " + steps + " " + steps + " \ncsv FAIL 1 " + steps +
                            " paso 2 (expect-sequence, línea 9)\nclassroom " +
                            std::to_string(2 * std::stoi(steps)) + " [(True, 'pass', " + steps +
                            ", False), (True, 'fail', 1, True)]\njunit " + steps + " " + steps +
                            " False\njunit 1 " + steps + " True\n");

    // VPL: one comment block that nothing printed can close, and the grade of the class.
    const Outcome vpl = Check({"--scenario=" + GradingSource("contar/escenario.yaml"), "--vpl",
                               "--out=" + folder.Path() + "/out", programs[0], programs[1]},
                              false, {{"VPL_GRADEMAX", "5"}});
    ASSERT_EQ(vpl.status, 1) << vpl.out << vpl.err;
    const double expected = 5.0 * (std::stoi(steps) + 1) / (2 * std::stoi(steps));
    char grade[64];
    std::snprintf(grade, sizeof grade, "Grade :=>> %.2f\n", expected);
    EXPECT_EQ(vpl.out.rfind("<|--\n", 0), 0u) << vpl.out;
    EXPECT_TRUE(vpl.out.ends_with(std::string("--|>\n") + grade)) << vpl.out;
    EXPECT_EQ(std::count(vpl.out.begin(), vpl.out.end(), '>'), 3) << vpl.out;
    // Each program a title of its own in VPL's view, every other line text under it.
    EXPECT_NE(vpl.out.find("\n-PASS " + steps + "/" + steps + "  " + programs[0] + "\n"),
              std::string::npos)
        << vpl.out;
    EXPECT_NE(vpl.out.find("\n-FAIL 1/" + steps + "  " + programs[1] + "\n       paso 2"),
              std::string::npos)
        << vpl.out;
}

// A board flooded past the run's limit of changes stops the program and says so.
TEST(CheckStops, FloodLimitStopsTheProgram) {
    check::BecomeReaper();
    check::Scenario scenario = check::ParseScenario(
        Args({"flood"}) + "timeout: 20s\nsteps:\n  - expect-exit: 0\n", "flood.yaml");
    check::RunOptions options;
    options.boardRun = BOARD_RUN;
    std::string problem;
    ASSERT_TRUE(check::FindRunUser("", options.user, problem)) << problem;
    options.changeLimit = 2000;
    const check::RunResult r = check::RunProgram(scenario, CHECK_ACTOR, options);
    EXPECT_FALSE(r.passed);
    EXPECT_NE(r.message.find("inundó la tarjeta: más de 2000 cambios de sus líneas"),
              std::string::npos)
        << r.message;
    EXPECT_LT(r.durationUs, 15'000'000u) << r.message;
}

}  // namespace
