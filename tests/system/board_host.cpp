// The simulated board served on its socket with the switches set to a real port's levels, for
// the comparisons with Linux's drivers: runs a command (under trainer-board-run, say) while it
// serves, then writes to TOKENS every register write the board took, one token each ("W2=0c" writes
// &H0C to the control register of the port at 888), on one line.
//
//   board_host SOCKET DIP STATUS TOKENS COMMAND [ARGS...]
//
// STATUS is the 5-way switch on the status lines, bit k the level of status bit k + 3. The exit
// status is the command's.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sim_board/board_server.h"
#include "sim_board/sim_board.h"

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: board_host SOCKET DIP STATUS TOKENS COMMAND [ARGS...]\n");
        return 2;
    }
    sim::SimBoard board(static_cast<sim::Byte>(std::strtol(argv[2], nullptr, 0)));
    board.SetStatusSwitch(static_cast<sim::Byte>(std::strtol(argv[3], nullptr, 0)));
    sim::BoardServer server(board, argv[1]);
    if (server.Listen() != sim::BoardServer::Start::Serving) {
        std::fprintf(stderr, "board_host: %s\n", server.Error().c_str());
        return 2;
    }
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[5], argv + 5);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Everything the program sent is served once its connection has gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.Clients().connected != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string tokens;
    for (std::uint64_t n = board.OldestLoggedWrite(); n < board.WriteCount(); ++n) {
        const sim::SimBoard::LoggedWrite& w = board.WriteAt(n);
        if (w.portIndex != 0) continue;
        char token[16];
        std::snprintf(token, sizeof token, "%sW%d=%02x", tokens.empty() ? "" : " ", w.offset,
                      w.value);
        tokens += token;
    }
    FILE* out = std::fopen(argv[4], "w");
    if (out == nullptr) return 2;
    std::fprintf(out, "%s\n", tokens.c_str());
    std::fclose(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
