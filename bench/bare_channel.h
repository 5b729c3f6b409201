#pragma once
// The board channel alone (sim_board/board_channel.h), the baseline of an outside program's
// accesses through it: in a source of its own, away from Qt's headers, whose `slots` macro would
// take the name of one of the channel's fields.

namespace bench_support {

struct BareChannel {
    double writes = 0;  // one-way writes a second
    double reads = 0;   // round trips a second
};

// Between this thread and a consumer thread that carries the messages out on nothing.
BareChannel BareChannelRates(int count);

}  // namespace bench_support
