// trainer-board-check-status: the status reporter the check runs inside the sandbox, between
// bubblewrap and the program, to tell the program's real end (check/sandbox.h, ReportStatus).
// A program of its own, with only the C and C++ libraries, so that each run starts it in a
// fraction of the time trainer-board-check itself, with Qt and all it links, would take.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "check/sandbox.h"

int main(int, char** argv) {
    const char* fd = std::getenv(check::StatusVariable);
    if (fd == nullptr) {
        const char* lang = std::getenv("TRAINER_LANG");
        std::fputs(lang != nullptr && std::string(lang) == "en"
                       ? "trainer-board-check-status: run by trainer-board-check only, inside "
                         "its sandbox\n"
                       : "trainer-board-check-status: solo lo ejecuta trainer-board-check, "
                         "dentro de su aislamiento\n",
                   stderr);
        return 2;
    }
    return check::ReportStatus(std::atoi(fd), argv + 1);
}
