/*
 * Finds the adapter's firmware file and writes it to a board by running avrdude as a child
 * process. FlashAdapter takes the command lines from AdapterFlashCommands and hands them in turn
 * to Run, whose single integer tells a program that could not be started from one that ran and
 * failed. The first command to exit with 0 ends the work, and so does a missing avrdude. The
 * outcome carries its messages in the one language the caller asked for.
 */
#include "port/linux/adapter_flash.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

extern char** environ;

namespace port {
namespace {

// Returns the exit status of the command, 128 plus the signal number if a signal ended it, or a
// negative errno if it could not be started or waited for.
int Run(const std::vector<std::string>& command) {
    // posix_spawnp wants pointers to writable characters, so argv points into this copy, which
    // must stay unchanged until the call.
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    // posix_spawnp returns its error number instead of setting errno; negated, it cannot be
    // mistaken for an exit status.
    if (rc != 0) return -rc;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // A signal handled by this process can interrupt the wait; the child is still running
        // then, so the wait is repeated.
        if (errno != EINTR) return -errno;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string FindAdapterFirmware(const std::vector<std::string>& others) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    std::vector<std::string> candidates;
    if (!error) {
        candidates.push_back(
            (self.parent_path() / "../share/trainer-panel/adapter/trainer-adapter.hex").string());
    }
    candidates.insert(candidates.end(), others.begin(), others.end());
    for (const std::string& path : candidates) {
        // The overload with an error code reports an unreadable path as no file instead of
        // throwing, so the search goes on.
        if (std::filesystem::is_regular_file(path, error)) return path;
    }
    return "";
}

std::vector<std::vector<std::string>> AdapterFlashCommands(const std::string& avrdude,
                                                           const std::string& device,
                                                           const std::string& hex) {
    std::vector<std::vector<std::string>> commands;
    for (const char* baud : {"115200", "57600"}) {
        // FlashAdapter reads the baud rate back as element 8 of this list, so an argument added
        // before it would change its message.
        commands.push_back({avrdude, "-p", "atmega328p", "-c", "arduino", "-P", device, "-b", baud,
                            "-D", "-U", "flash:w:" + hex + ":i"});
    }
    return commands;
}

FlashOutcome FlashAdapter(const std::string& device, const std::string& hex, bool english,
                          const std::string& avrdude) {
    FlashOutcome outcome;
    const auto say = [&](const std::string& en, const std::string& es) {
        outcome.lines.push_back(english ? en : es);
    };
    if (hex.empty()) {
        say("the adapter's firmware (trainer-adapter.hex) is not installed: reinstall the "
            "trainer-panel package",
            "el firmware del adaptador (trainer-adapter.hex) no está instalado: vuelva a instalar "
            "el paquete trainer-panel");
        return outcome;
    }
    for (const auto& command : AdapterFlashCommands(avrdude, device, hex)) {
        const int status = Run(command);
        // The second command runs the same program, so trying it would fail in the same way.
        if (status == -ENOENT) {
            say("avrdude is not installed: 'sudo apt-get install avrdude'",
                "avrdude no está instalado: 'sudo apt-get install avrdude'");
            return outcome;
        }
        if (status == 0) {
            outcome.written = true;
            say("the adapter's firmware is written to " + device + " (bootloader at " + command[8] +
                    " baud)",
                "el firmware del adaptador está grabado en " + device +
                    " (cargador de arranque a " + command[8] + " baudios)");
            return outcome;
        }
    }
    say("avrdude could not write " + device +
            " at 115200 nor at 57600 baud: check that it is an Arduino Nano or Uno with its "
            "bootloader, that no other program has the port open, and that the user is in group "
            "dialout",
        "avrdude no pudo grabar " + device +
            " ni a 115200 ni a 57600 baudios: compruebe que es un Arduino Nano o Uno con su "
            "cargador de arranque, que ningún otro programa tiene el puerto abierto y que el "
            "usuario está en el grupo dialout");
    return outcome;
}

}  // namespace port
