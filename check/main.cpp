// trainer-board-check --scenario=FILE [--junit=FILE] [--vcd=DIR] [--jobs=N] [--no-sandbox]
// PROGRAM...: runs each program on a simulated board of its own against an exercise's
// scenario, and tells which pass. Exit status 0 when all pass, 1 when any fails, 2 for a bad
// command line or scenario (nothing is run then). With --strength, the one program is the
// exercise's right solution: the scenario is judged on variants of its run instead, exit
// status 1 when it passes any.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "check/picture.h"
#include "check/report.h"
#include "check/run.h"
#include "check/scenario.h"
#include "check/strength.h"

namespace {

constexpr const char* Usage =
    "Usage: trainer-board-check --scenario=FILE [--junit=FILE] [--vcd=DIR] [--jobs=N] "
    "[--no-sandbox] PROGRAM...\n"
    "       trainer-board-check --scenario=FILE --strength [--no-sandbox] REFERENCE\n";

int Bad(const std::string& what) {
    std::fprintf(stderr, "trainer-board-check: %s\n", what.c_str());
    return 2;
}

bool Executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string InPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', at), folders.size());
        const std::string folder = folders.substr(at, end - at);
        if (!folder.empty() && Executable(folder + "/" + name)) return folder + "/" + name;
        at = end + 1;
    }
    return {};
}

// trainer-board-run: beside this program (installed), in the build tree's supervisor/, or in the
// folder the build was configured to install it in.
std::string FindBoardRun() {
    std::error_code ignored;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
    const std::filesystem::path here = self.parent_path();
    for (const std::filesystem::path& candidate :
         {here / "trainer-board-run", here / ".." / "supervisor" / "trainer-board-run",
          std::filesystem::path(TRAINER_INSTALLED_BOARD_RUN)}) {
        if (Executable(candidate.string()))
            return std::filesystem::weakly_canonical(candidate, ignored).string();
    }
    return {};
}

// Whether bubblewrap can make its sandbox here; the first line of its complaint if not.
bool SandboxWorks(const std::string& bwrap, std::string& complaint) {
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[1], 2);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::execl(bwrap.c_str(), bwrap.c_str(), "--ro-bind", "/", "/", "--dev", "/dev", "--proc",
                "/proc", "--tmpfs", "/tmp", "--unshare-all", "--die-with-parent", "--new-session",
                "--", "/bin/true", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipefd[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipefd[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    complaint = text.substr(0, text.find('\n'));
    return false;
}

// The file name a program's VCD and picture get: its path with the folders joined by '_'.
std::string FileNameOf(const std::string& program, std::set<std::string>& taken) {
    std::string name = program;
    while (name.rfind("./", 0) == 0) name = name.substr(2);
    while (!name.empty() && name[0] == '/') name = name.substr(1);
    for (char& c : name)
        if (c == '/') c = '_';
    if (name.empty()) name = "programa";
    std::string unique = name;
    for (int k = 2; taken.count(unique) != 0; ++k) unique = name + "-" + std::to_string(k);
    taken.insert(unique);
    return unique;
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenarioFile;
    std::string junit;
    std::string vcdDir;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    bool sandbox = true;
    bool strength = false;
    std::vector<std::string> programs;
    std::set<std::string> given;
    bool optionsOpen = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name, std::string& to) {
            const std::string prefix = std::string(name) + "=";
            if (a.rfind(prefix, 0) != 0) return false;
            to = a.substr(prefix.size());
            return true;
        };
        if (optionsOpen && a == "--") {
            optionsOpen = false;
            continue;
        }
        if (optionsOpen && (a == "--help" || a == "-h")) {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (!optionsOpen || a.empty() || a[0] != '-') {
            programs.push_back(a);
            continue;
        }
        const std::string name = a.substr(0, a.find('='));
        if (given.count(name) != 0) return Bad(name + " is given twice");
        given.insert(name);
        std::string jobsText;
        if (value("--scenario", scenarioFile) || value("--junit", junit) ||
            value("--vcd", vcdDir)) {
            if (a.back() == '=') return Bad(name + " needs a value: " + name + "=...");
        } else if (value("--jobs", jobsText)) {
            char* end = nullptr;
            const long n = std::strtol(jobsText.c_str(), &end, 10);
            if (jobsText.empty() || *end != '\0' || n < 1 || n > 1024)
                return Bad("--jobs must be a number from 1 to 1024, not \"" + jobsText + "\"");
            jobs = static_cast<unsigned>(n);
        } else if (a == "--no-sandbox") {
            sandbox = false;
        } else if (a == "--strength") {
            strength = true;
        } else if (a == "--scenario" || a == "--junit" || a == "--vcd" || a == "--jobs") {
            return Bad(a + " is written " + a + "=VALUE");
        } else {
            return Bad("unknown option " + a + "\n" + Usage);
        }
    }
    if (scenarioFile.empty()) return Bad(std::string("--scenario=FILE is missing\n") + Usage);
    if (programs.empty()) return Bad(std::string("no PROGRAM to check\n") + Usage);
    if (strength && programs.size() != 1)
        return Bad(std::string("--strength takes one program, the right solution\n") + Usage);

    check::Scenario scenario;
    try {
        scenario = check::LoadScenario(scenarioFile);
    } catch (const check::ScenarioError& error) {
        return Bad(error.what());
    }

    check::RunOptions base;
    base.boardRun = FindBoardRun();
    if (base.boardRun.empty()) return Bad("cannot find trainer-board-run beside this program");
    if (sandbox) {
        base.bwrap = InPath("bwrap");
        std::string complaint;
        if (base.bwrap.empty()) {
            return Bad(
                "bubblewrap (bwrap) is not installed, so the programs cannot be run in a "
                "sandbox: install the bubblewrap package, or give --no-sandbox");
        }
        if (!SandboxWorks(base.bwrap, complaint)) {
            return Bad("bubblewrap cannot make its sandbox here (" + complaint +
                       "): give --no-sandbox to run the programs without one");
        }
    }
    if (!vcdDir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(vcdDir, error);
        if (error) return Bad("cannot make the folder " + vcdDir + ": " + error.message());
    }
    if (!junit.empty()) {
        // The report's folder must be there before thirty programs have run.
        const std::filesystem::path folder = std::filesystem::absolute(junit).parent_path();
        if (::access(folder.c_str(), W_OK) != 0) {
            return Bad("cannot write the JUnit file in " + folder.string() + ": " +
                       std::strerror(errno));
        }
    }
    std::error_code ignored;
    base.hidden.push_back(std::filesystem::absolute(scenarioFile, ignored).string());
    if (!vcdDir.empty()) base.hidden.push_back(std::filesystem::absolute(vcdDir, ignored).string());
    if (!junit.empty() && std::filesystem::exists(junit, ignored))
        base.hidden.push_back(std::filesystem::absolute(junit, ignored).string());

    // Where pictures of failures go: the VCD folder, else beside the JUnit file, else here.
    std::string pictureDir = vcdDir;
    if (pictureDir.empty() && !junit.empty()) {
        pictureDir = std::filesystem::path(junit).parent_path().string();
    }
    if (pictureDir.empty()) pictureDir = ".";

    if (strength) {
        // The right solution once, then the scenario on the variants of its lines.
        ::signal(SIGPIPE, SIG_IGN);
        check::BecomeReaper();
        check::RunOptions options = base;
        options.keepHistory = true;
        const check::RunResult reference = check::RunProgram(scenario, programs[0], options);
        std::fputs(check::ReportText(reference, "").c_str(), stdout);
        if (!reference.passed) {
            std::fputs("la referencia no pasa el escenario: no hay variantes que probar\n", stdout);
            return 2;
        }
        const check::Strength judged = check::JudgeVariants(scenario, reference);
        std::fputs(check::StrengthText(judged).c_str(), stdout);
        return judged.passing.empty() ? 0 : 1;
    }

    std::set<std::string> taken;
    std::vector<std::string> names;
    for (const std::string& p : programs) names.push_back(FileNameOf(p, taken));

    ::signal(SIGPIPE, SIG_IGN);
    check::BecomeReaper();

    std::vector<check::RunResult> results(programs.size());
    std::vector<bool> done(programs.size(), false);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < std::min<std::size_t>(jobs, programs.size()); ++w) {
        workers.emplace_back([&] {
            for (;;) {
                const std::size_t i = next++;
                if (i >= programs.size()) return;
                check::RunOptions options = base;
                if (!vcdDir.empty()) options.vcdPath = vcdDir + "/" + names[i] + ".vcd";
                check::RunResult r = check::RunProgram(scenario, programs[i], options);
                const std::lock_guard lock(mutex);
                results[i] = std::move(r);
                done[i] = true;
                finished.notify_all();
            }
        });
    }
    // Each program's result is told in the order given, as soon as it and those before it are in.
    check::Pictures pictures;
    {
        std::unique_lock lock(mutex);
        for (std::size_t i = 0; i < programs.size(); ++i) {
            finished.wait(lock, [&] { return done[i]; });
            std::string picture;
            if (!results[i].passed && !results[i].changes.empty()) {
                picture = pictureDir + "/" + names[i] + ".fallo.png";
                lock.unlock();
                if (!pictures.Draw(scenario, results[i], picture)) picture.clear();
                lock.lock();
            }
            std::fputs(check::ReportText(results[i], picture).c_str(), stdout);
            std::fflush(stdout);
        }
    }
    for (std::thread& t : workers) t.join();
    std::fputs(check::SummaryText(results).c_str(), stdout);

    bool allPassed = true;
    for (const check::RunResult& r : results) allPassed = allPassed && r.passed;
    if (!junit.empty()) {
        const std::string temporary = junit + ".tmp";
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << check::JUnitXml(scenario, results);
        out.close();
        if (!out || std::rename(temporary.c_str(), junit.c_str()) != 0) {
            std::fprintf(stderr, "trainer-board-check: cannot write %s: %s\n", junit.c_str(),
                         std::strerror(errno));
            std::remove(temporary.c_str());
            return 2;
        }
    }
    return allPassed ? 0 : 1;
}
