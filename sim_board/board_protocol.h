#pragma once
// How other programs of the same user reach the simulated board: a Unix-domain stream socket,
// by default $XDG_RUNTIME_DIR/trainer-panel/board, and a small binary protocol on it.
//
// On accepting a program the board sends one byte, Welcome. To a program it cannot take, as it
// already serves MaxPrograms, it sends Full and one line of text naming the programs it serves,
// and closes; a program it refuses (another user) is closed without a word. A message begun
// and not completed within HalfMessageSeconds is cut off, so a stalled program never holds a
// place for good. Then the program sends messages, each
// a type byte, a size byte (the number of bytes that follow) and the payload:
//   Out: 'O', 3, address low, address high, value    -- no reply
//   In:  'I', 2, address low, address high           -- the board replies with one byte
//   Channel: 'C', 0                                  -- the board replies with one byte:
//        'C' with the channel's memfd attached (SCM_RIGHTS), or 'N' when it has none to give
//        (it could not make one, or this connection has one already)
// Messages are carried out in the order sent. A message of unknown type or of the wrong size,
// a message cut off by the end of the stream, or a program that leaves its replies unread is
// disconnected; only whole messages ever reach the board.
//
// The channel (sim_board/board_channel.h) is a ring in shared memory that carries the connection's
// Outs and Ins from then on, for every process that maps it, without a system call each. What
// the ring holds is carried out before each later message on the socket (what is put in the
// ring after a socket message may come before it, unless the program waits for an answer on
// the socket first), and when the connection ends, before the board closes the channel (a
// program's last writes reach the board). A board older than the channel disconnects a program
// that asks for it, as for any unknown message.
//
// Header-only and free of the rest of the program, so that trainer-board-run and the fast library
// can use it.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace sim::protocol {

inline constexpr std::uint8_t Welcome = 'B';
inline constexpr std::uint8_t Full = 'F';
inline constexpr std::uint8_t OutType = 'O';
inline constexpr std::uint8_t InType = 'I';
inline constexpr std::uint8_t OutSize = 3;
inline constexpr std::uint8_t InSize = 2;
inline constexpr std::uint8_t ChannelType = 'C';  // as sim::channel::ChannelType
inline constexpr std::uint8_t ChannelSize = 0;
inline constexpr std::uint8_t NoChannel = 'N';  // as sim::channel::NoChannel
inline constexpr std::size_t HeaderSize = 2;
inline constexpr std::size_t LongestMessage = HeaderSize + OutSize;
inline constexpr int MaxPrograms = 16;
inline constexpr int HalfMessageSeconds = 2;

// The folder of the socket: $XDG_RUNTIME_DIR/trainer-panel, or /tmp/trainer-panel-UID where the
// session has no runtime folder. Both ends trust it only as the user's own
// (sim_board/socket_trust.h): one that another user made first is refused by both, with what to do.
inline std::string SocketFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/trainer-panel";
    return "/tmp/trainer-panel-" + std::to_string(::getuid());
}

inline std::string DefaultSocketPath() {
    return SocketFolder() + "/board";
}

// The bytes of an Out and an In message.
inline void EncodeOut(std::uint8_t* buffer, std::uint16_t address, std::uint8_t value) {
    buffer[0] = OutType;
    buffer[1] = OutSize;
    buffer[2] = static_cast<std::uint8_t>(address & 0xFF);
    buffer[3] = static_cast<std::uint8_t>(address >> 8);
    buffer[4] = value;
}
inline void EncodeIn(std::uint8_t* buffer, std::uint16_t address) {
    buffer[0] = InType;
    buffer[1] = InSize;
    buffer[2] = static_cast<std::uint8_t>(address & 0xFF);
    buffer[3] = static_cast<std::uint8_t>(address >> 8);
}

}  // namespace sim::protocol
