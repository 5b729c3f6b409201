// trainer-board-check --scenario=FILE [outputs] [--jobs=N] [--no-sandbox] [--user=NAME]
// PROGRAM...: runs each program on a simulated board of its own against an exercise's
// scenario, and tells which pass and the points of each. Exit status 0 when all pass, 1 when any
// fails, 2 for a bad command line or scenario (nothing is run then); stopped by a signal, it
// tells what it has and ends by that signal. With --strength, the one program is the exercise's
// right solution: the scenario is judged on variants of its run instead, exit status 1 when it
// passes any.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "check/picture.h"
#include "check/report.h"
#include "check/run.h"
#include "check/sandbox.h"
#include "check/scenario.h"
#include "check/strength.h"
#include "rt/said.h"
#include "rt/whole_file.h"

namespace {

std::string Usage() {
    return rt::Said(
        "Usage: trainer-board-check --scenario=FILE [--junit=FILE] [--csv=FILE] "
        "[--classroom=FILE]\n"
        "       [--vpl] [--out=DIR] [--vcd=DIR] [--jobs=N] [--no-sandbox] [--user=NAME]\n"
        "       [--lang=LANG] PROGRAM...\n"
        "       trainer-board-check --scenario=FILE --strength [--no-sandbox] [--user=NAME] "
        "REFERENCE\n"
        "--lang=LANG: the language of the lines on the terminal, es (Spanish, the default) or en\n"
        "(English); TRAINER_LANG=LANG does the same\n",
        "Uso: trainer-board-check --scenario=FICHERO [--junit=FICHERO] [--csv=FICHERO]\n"
        "       [--classroom=FICHERO] [--vpl] [--out=CARPETA] [--vcd=CARPETA] [--jobs=N]\n"
        "       [--no-sandbox] [--user=NOMBRE] [--lang=IDIOMA] PROGRAMA...\n"
        "     trainer-board-check --scenario=FICHERO --strength [--no-sandbox] [--user=NOMBRE] "
        "REFERENCIA\n"
        "--lang=IDIOMA: el idioma de las líneas en la terminal, es (español, por omisión) o en\n"
        "(inglés); TRAINER_LANG=IDIOMA hace lo mismo\n");
}

// The lines' language, before the command line is read: the last --lang=es or --lang=en
// among the options, else TRAINER_LANG=en, else Spanish, the panel's own.
bool SpanishAsked(int argc, char** argv) {
    const char* lang = std::getenv("TRAINER_LANG");
    bool spanish = lang == nullptr || std::string(lang) != "en";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") break;
        if (a == "--lang=es" || a == "--lang=en") spanish = a == "--lang=es";
    }
    return spanish;
}

// Returns the status for a refused command line, so that main can print the reason and leave in
// one statement. The text goes through %s, so a percent sign in a file name is printed as it is.
int Bad(const std::string& what) {
    std::fprintf(stderr, "trainer-board-check: %s\n", what.c_str());
    return 2;
}

// stat follows symbolic links, so a link to a program passes. The regular-file test is needed
// because a folder also has execute permission, meaning that it may be entered.
bool Executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Looks through PATH's folders in order and gives the first that holds an executable of this name,
// or an empty string, which main reports as a missing bubblewrap.
std::string InPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    // With "/a:/b" (5 characters), at goes 0, 3, 6: the missing last colon makes end 5, and 6 ends
    // the loop. Stopping at <= rather than < is harmless, since substr at exactly the size gives
    // an empty text.
    while (at <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', at), folders.size());
        const std::string folder = folders.substr(at, end - at);
        // An empty entry, which a shell takes as the current folder, is passed over.
        if (!folder.empty() && Executable(folder + "/" + name)) return folder + "/" + name;
        at = end + 1;
    }
    return {};
}

std::string Self() {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/exe", ignored).string();
}

// trainer-board-run: beside this program (installed), in the build tree's supervisor/, or in the
// folder the build was configured to install it in.
std::string FindBoardRun() {
    std::error_code ignored;
    const std::filesystem::path here = std::filesystem::path(Self()).parent_path();
    for (const std::filesystem::path& candidate :
         {here / "trainer-board-run", here / ".." / "supervisor" / "trainer-board-run",
          std::filesystem::path(TRAINER_INSTALLED_BOARD_RUN)}) {
        if (Executable(candidate.string()))
            return std::filesystem::weakly_canonical(candidate, ignored).string();
    }
    return {};
}

// The status reporter the sandbox runs before each program: trainer-board-check-status beside
// this program (the build tree), in libexec/trainer-panel/ beside its bin/, or where the build
// installs it; else this program itself, which does the same when started as the reporter, only
// more slowly (it links Qt).
std::string FindReporter() {
    std::error_code ignored;
    const std::filesystem::path here = std::filesystem::path(Self()).parent_path();
    for (const std::filesystem::path& candidate :
         {here / "trainer-board-check-status",
          here / ".." / "libexec" / "trainer-panel" / "trainer-board-check-status",
          std::filesystem::path(TRAINER_INSTALLED_STATUS)}) {
        if (Executable(candidate.string()))
            return std::filesystem::weakly_canonical(candidate, ignored).string();
    }
    return Self();
}

// Whether bubblewrap can make its sandbox here, as the programs' user; the first line of its
// complaint if not.
bool SandboxWorks(const std::string& bwrap, const check::RunUser& user, std::string& complaint) {
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return false;
    std::vector<std::string> args = check::SandboxArguments(bwrap, {});
    args.insert(args.end(), {"--chdir", "/tmp", "--", "/bin/true"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const check::ChildSetup setup = check::PrepareChild(user, check::Limits{});
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[1], 2);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        if (!check::ApplyChild(setup)) ::_exit(126);
        ::execv(argv[0], argv.data());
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
    if (complaint.empty())
        complaint =
            rt::Said("it ended with status ", "terminó con el estado ") + std::to_string(status);
    return false;
}

// The file name a program's VCD and picture get: its path with the folders joined by '_'.
std::string FileNameOf(const std::string& program, std::set<std::string>& taken) {
    // "./a/b" and "/a/b" both become "a_b"; the loop at the end then keeps them apart.
    std::string name = program;
    while (name.rfind("./", 0) == 0) name = name.substr(2);
    while (!name.empty() && name[0] == '/') name = name.substr(1);
    for (char& c : name)
        if (c == '/') c = '_';
    if (name.empty()) name = "programa";
    std::string unique = name;
    // Of two programs that both come to "a_b", the second gets "a_b-2", and a third "a_b-3".
    // Without this, one VCD or picture would overwrite another.
    for (int k = 2; taken.count(unique) != 0; ++k) unique = name + "-" + std::to_string(k);
    taken.insert(unique);
    return unique;
}

// What the command line asks for.
struct Options {
    std::string scenarioFile;
    std::string junit;
    std::string csv;
    std::string classroom;
    bool vpl = false;
    std::string outDir;  // pictures and VCDs
    bool vcds = false;   // VCDs asked for (--out or --vcd)
    std::string user;
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    bool sandbox = true;
    bool strength = false;
    std::vector<std::string> programs;
};

// Reads the command line; a status to exit with when it is not one to run (help, a mistake).
std::optional<int> ReadCommandLine(int argc, char** argv, Options& o) {
    std::set<std::string> given;
    bool optionsOpen = true;
    std::string vcdDir;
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
            std::fputs(Usage().c_str(), stdout);
            return 0;
        }
        if (!optionsOpen || a.empty() || a[0] != '-') {
            o.programs.push_back(a);
            continue;
        }
        const std::string name = a.substr(0, a.find('='));
        if (given.count(name) != 0)
            return Bad(name + rt::Said(" is given twice", " se da dos veces"));
        given.insert(name);
        std::string jobsText;
        if (value("--scenario", o.scenarioFile) || value("--junit", o.junit) ||
            value("--vcd", vcdDir) || value("--out", o.outDir) || value("--csv", o.csv) ||
            value("--classroom", o.classroom) || value("--user", o.user)) {
            if (a.back() == '=')
                return Bad(name + rt::Said(" needs a value: ", " necesita un valor: ") + name +
                           "=...");
        } else if (value("--jobs", jobsText)) {
            char* end = nullptr;
            const long n = std::strtol(jobsText.c_str(), &end, 10);
            if (jobsText.empty() || *end != '\0' || n < 1 || n > 1024)
                return Bad(rt::Said("--jobs must be a number from 1 to 1024, not \"",
                                    "--jobs debe ser un número de 1 a 1024, no \"") +
                           jobsText + "\"");
            o.jobs = static_cast<unsigned>(n);
        } else if (name == "--lang") {
            if (a != "--lang=es" && a != "--lang=en")
                return Bad(rt::Said("--lang is --lang=es or --lang=en",
                                    "--lang es --lang=es o --lang=en"));
        } else if (a == "--no-sandbox") {
            o.sandbox = false;
        } else if (a == "--strength") {
            o.strength = true;
        } else if (a == "--vpl") {
            o.vpl = true;
        } else if (a.find('=') == std::string::npos &&
                   std::set<std::string>{"--scenario", "--junit", "--vcd", "--jobs", "--out",
                                         "--csv", "--classroom", "--user"}
                           .count(a) != 0) {
            return Bad(a + rt::Said(" is written ", " se escribe ") + a +
                       rt::Said("=VALUE", "=VALOR"));
        } else {
            return Bad(rt::Said("unknown option ", "opción desconocida ") + a + "\n" + Usage());
        }
    }
    if (o.scenarioFile.empty())
        return Bad(rt::Said("--scenario=FILE is missing\n", "falta --scenario=FICHERO\n") +
                   Usage());
    if (o.programs.empty())
        return Bad(rt::Said("no PROGRAM to check\n", "ningún PROGRAMA que comprobar\n") + Usage());
    if (o.strength && o.programs.size() != 1)
        return Bad(rt::Said("--strength takes one program, the right solution\n",
                            "--strength toma un programa, la solución correcta\n") +
                   Usage());
    if (!vcdDir.empty() && !o.outDir.empty())
        return Bad(rt::Said("give --out=DIR or --vcd=DIR, not both",
                            "dé --out=CARPETA o --vcd=CARPETA, no ambas"));
    o.vcds = !vcdDir.empty() || !o.outDir.empty();
    if (!vcdDir.empty()) o.outDir = vcdDir;
    return std::nullopt;
}

// The folder of the pictures when none is given: named after the scenario, beside the JUnit
// file if there is one, else beside the scenario; never the current folder itself, where the
// students' programs may lie.
std::string DefaultOutDir(const Options& o) {
    const std::filesystem::path scenario(o.scenarioFile);
    const std::string beside = !o.junit.empty() ? o.junit : o.scenarioFile;
    std::filesystem::path folder = std::filesystem::path(beside).parent_path();
    if (folder.empty()) folder = ".";
    return (folder / (scenario.stem().string() + "-resultados")).string();
}

// The sandbox or, where asked, none: refused in CI unless the job allows it, and said once.
std::optional<int> ChooseSandbox(const Options& o, check::RunOptions& base) {
    if (!o.sandbox) {
        const char* ci = std::getenv("CI");
        const char* allow = std::getenv("TRAINER_ALLOW_NO_SANDBOX");
        const bool allowed = allow != nullptr && std::string(allow) == "1";
        if (ci != nullptr && ci[0] != '\0' && !allowed) {
            return Bad(rt::Said(
                "--no-sandbox is refused in CI (CI is set): the students' programs would run "
                "with the job's files and network; let the runner make namespaces (see the "
                "README), or set TRAINER_ALLOW_NO_SANDBOX=1 in the job to run them unsandboxed",
                "--no-sandbox se rechaza en CI (CI está fijada): los programas de los "
                "estudiantes se ejecutarían con los ficheros y la red del trabajo; deje que el "
                "runner cree espacios de nombres (vea el README), o fije "
                "TRAINER_ALLOW_NO_SANDBOX=1 en el trabajo para ejecutarlos sin aislamiento"));
        }
        if (ci != nullptr && ci[0] != '\0')
            std::fputs(rt::Said("trainer-board-check: the programs run WITHOUT a sandbox "
                                "(TRAINER_ALLOW_NO_SANDBOX=1); the environment is clean and the "
                                "limits hold\n",
                                "trainer-board-check: los programas se ejecutan SIN aislamiento "
                                "(TRAINER_ALLOW_NO_SANDBOX=1); el entorno está limpio y los "
                                "límites se mantienen\n")
                           .c_str(),
                       stderr);
        return std::nullopt;
    }
    base.bwrap = InPath("bwrap");
    if (base.bwrap.empty()) {
        return Bad(
            rt::Said("bubblewrap (bwrap) is not installed, so the programs cannot be run "
                     "in a sandbox: install the bubblewrap package, or give --no-sandbox",
                     "bubblewrap (bwrap) no está instalado, así que los programas no "
                     "pueden ejecutarse aislados: instale el paquete bubblewrap, o dé "
                     "--no-sandbox"));
    }
    std::string complaint;
    if (!SandboxWorks(base.bwrap, base.user, complaint)) {
        return Bad(rt::Said("bubblewrap cannot make its sandbox here (",
                            "bubblewrap no puede crear su aislamiento aquí (") +
                   complaint +
                   rt::Said("): let this machine make namespaces (see the README), or give "
                            "--no-sandbox to run the programs without one",
                            "): deje que esta máquina cree espacios de nombres (vea el README), "
                            "o dé --no-sandbox para ejecutar los programas sin él"));
    }
    return std::nullopt;
}

// Everything the runs share, checked before any program runs.
std::optional<int> PrepareRuns(const Options& o, check::RunOptions& base, std::string& outDir) {
    base.boardRun = FindBoardRun();
    if (base.boardRun.empty())
        return Bad(rt::Said("cannot find trainer-board-run beside this program",
                            "no se encuentra trainer-board-run junto a este programa"));
    base.self = FindReporter();
    std::string problem;
    if (!check::FindRunUser(o.user, base.user, problem)) return Bad(problem);
    base.user.ownNamespace = check::OwnNamespaceWorks(base.user);
    if (const auto status = ChooseSandbox(o, base)) return status;
    // The reports' folders must be there before thirty programs have run.
    for (const std::string& file : {o.junit, o.csv, o.classroom}) {
        if (file.empty()) continue;
        const std::filesystem::path folder = std::filesystem::absolute(file).parent_path();
        if (::access(folder.c_str(), W_OK) != 0) {
            return Bad(rt::Said("cannot write ", "no se puede escribir ") + file +
                       rt::Said(" in ", " en ") + folder.string() + ": " + std::strerror(errno));
        }
    }
    outDir = o.outDir.empty() ? DefaultOutDir(o) : o.outDir;
    // The VCDs' folder is made now; the pictures' alone when there is a first picture.
    if (o.vcds) {
        std::error_code error;
        std::filesystem::create_directories(outDir, error);
        if (error)
            return Bad(rt::Said("cannot make the folder ", "no se puede crear la carpeta ") +
                       outDir + ": " + error.message());
    }
    std::error_code ignored;
    for (const std::string& p : o.programs)
        base.graded.push_back(std::filesystem::weakly_canonical(p, ignored).string());
    base.hidden.push_back(std::filesystem::absolute(o.scenarioFile, ignored).string());
    base.hidden.push_back(std::filesystem::absolute(outDir, ignored).string());
    for (const std::string& file : {o.junit, o.csv, o.classroom}) {
        if (!file.empty() && std::filesystem::exists(file, ignored))
            base.hidden.push_back(std::filesystem::absolute(file, ignored).string());
    }
    return std::nullopt;
}

// The right solution once, then the scenario on the variants of its lines: 0 when the scenario
// fails them all, 1 when it passes any, 2 when the reference itself fails.
int JudgeStrength(const Options& o, const check::Scenario& scenario,
                  const check::RunOptions& base) {
    check::RunOptions options = base;
    options.keepHistory = true;
    const check::RunResult reference = check::RunProgram(scenario, o.programs[0], options);
    std::fputs(check::ReportText(reference, "").c_str(), stdout);
    if (!reference.passed) {
        std::fputs("la referencia no pasa el escenario: no hay variantes que probar\n", stdout);
        return 2;
    }
    const check::Strength judged = check::JudgeVariants(scenario, reference);
    std::fputs(check::StrengthText(judged).c_str(), stdout);
    return judged.passing.empty() ? 0 : 1;
}

// Runs every program, `jobs` at a time, and tells each result in the order given as soon as it
// and those before it are in (on stdout, unless the VPL output takes it).
std::vector<check::RunResult> RunAll(const Options& o, const check::Scenario& scenario,
                                     const check::RunOptions& base, const std::string& outDir) {
    std::set<std::string> taken;
    std::vector<std::string> names;
    for (const std::string& p : o.programs) names.push_back(FileNameOf(p, taken));
    const std::size_t count = o.programs.size();
    std::vector<check::RunResult> results(count);
    std::vector<bool> done(count, false);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < std::min<std::size_t>(o.jobs, count); ++w) {
        workers.emplace_back([&] {
            for (;;) {
                const std::size_t i = next++;
                if (i >= count) return;
                check::RunOptions options = base;
                if (o.vcds) options.vcdPath = outDir + "/" + names[i] + ".vcd";
                check::RunResult r = check::RunProgram(scenario, o.programs[i], options);
                const std::lock_guard lock(mutex);
                results[i] = std::move(r);
                done[i] = true;
                finished.notify_all();
            }
        });
    }
    check::Pictures pictures;
    {
        std::unique_lock lock(mutex);
        for (std::size_t i = 0; i < count; ++i) {
            finished.wait(lock, [&] { return done[i]; });
            std::string picture;
            if (!results[i].passed && !results[i].changes.empty() && !results[i].interrupted) {
                picture = outDir + "/" + names[i] + ".fallo.png";
                lock.unlock();
                std::error_code ignored;
                std::filesystem::create_directories(outDir, ignored);
                if (!pictures.Draw(scenario, results[i], picture)) picture.clear();
                lock.lock();
            }
            if (!o.vpl) {
                std::fputs(check::ReportText(results[i], picture).c_str(), stdout);
                std::fflush(stdout);
            }
        }
    }
    for (std::thread& t : workers) t.join();
    return results;
}

// Writes a whole file (rt/whole_file.h), so that a reader never finds half and a failure leaves
// the earlier one; says why when it cannot.
bool WriteWhole(const std::string& path, const std::string& text) {
    if (const int error = rt::WriteWholeFile(path, text); error != 0) {
        std::fprintf(stderr,
                     rt::SpanishLines() ? "trainer-board-check: no se puede escribir %s: %s\n"
                                        : "trainer-board-check: cannot write %s: %s\n",
                     path.c_str(), std::strerror(error));
        return false;
    }
    return true;
}

// The summary and the files asked for; false if one could not be written.
bool WriteOutputs(const Options& o, const check::Scenario& scenario,
                  const std::vector<check::RunResult>& results) {
    if (o.vpl) {
        double gradeMax = 10;
        if (const char* max = std::getenv("VPL_GRADEMAX"); max != nullptr && max[0] != '\0') {
            std::istringstream in(max);
            in.imbue(std::locale::classic());
            double value = 0;
            if (in >> value && value > 0) gradeMax = value;
        }
        std::fputs(check::VplText(scenario, results, gradeMax).c_str(), stdout);
    } else {
        std::fputs(check::SummaryText(results).c_str(), stdout);
    }
    std::fflush(stdout);
    bool good = true;
    if (!o.junit.empty()) good = WriteWhole(o.junit, check::JUnitXml(scenario, results)) && good;
    if (!o.csv.empty()) good = WriteWhole(o.csv, check::CsvText(scenario, results)) && good;
    if (!o.classroom.empty())
        good = WriteWhole(o.classroom, check::ClassroomJson(scenario, results)) && good;
    return good;
}

}  // namespace

int main(int argc, char** argv) {
    // Inside the sandbox, between bubblewrap and the program: tell the program's real end.
    if (const char* fd = std::getenv(check::StatusVariable); fd != nullptr)
        return check::ReportStatus(std::atoi(fd), argv + 1);

    rt::SetSpanishLines(SpanishAsked(argc, argv));
    Options options;
    if (const auto status = ReadCommandLine(argc, argv, options)) return *status;
    check::Scenario scenario;
    try {
        scenario = check::LoadScenario(options.scenarioFile);
    } catch (const check::ScenarioError& error) {
        return Bad(error.what());
    }
    check::RunOptions base;
    std::string outDir;
    if (const auto status = PrepareRuns(options, base, outDir)) return *status;

    ::signal(SIGPIPE, SIG_IGN);
    // What a killed check left is tidied first; then every program runs, and is told.
    check::RemoveLeftovers(check::PrivateFolderBase());
    check::BecomeReaper();
    if (options.strength) return JudgeStrength(options, scenario, base);
    const std::vector<check::RunResult> results = RunAll(options, scenario, base, outDir);
    const bool written = WriteOutputs(options, scenario, results);

    if (const int signal = check::InterruptSignal(); signal != 0) {
        // Stopped: what was done is told; the check ends by the signal it was given.
        ::signal(signal, SIG_DFL);
        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
        ::raise(signal);
    }
    if (!written) return 2;
    bool allPassed = true;
    for (const check::RunResult& r : results) allPassed = allPassed && r.passed;
    return allPassed ? 0 : 1;
}
