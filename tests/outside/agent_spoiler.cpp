// A program that spoils the agent that trainer-board-run put in it (the channel's address in
// the agent's data area cleared, as a stray write of the program's could), then does direct
// I/O: the agent cannot serve it and says so, and the program dies of the fault as without the
// agent.
//   agent_spoiler
#include <sys/io.h>
#include <unistd.h>

#include <cstdio>

#include "agent/agent_image.h"

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::printf("ioperm %d\n", ioperm(0x378, 3, 1));
    outb(0x11, 0x378);
    const auto* header = reinterpret_cast<const agent::Header*>(agent::Base);
    auto* data = reinterpret_cast<agent::Data*>(header->data);
    std::printf("agent %d\n", data->magic == agent::Magic ? 1 : 0);
    data->channel = 0;
    outb(0x22, 0x378);
    std::printf("survived 1\n");
    return 0;
}
