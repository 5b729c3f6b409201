#pragma once
// A bare client of the board server for tests: connects to a socket path, sends raw bytes and
// whole messages, and reads the board's replies with a time limit, so a test never hangs.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sim_board/board_protocol.h"
#include "sim_board/descriptor_passing.h"

namespace testing_support {

class BoardClient {
  public:
    explicit BoardClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~BoardClient() { Close(); }
    BoardClient(const BoardClient&) = delete;
    BoardClient& operator=(const BoardClient&) = delete;

    bool Connected() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // The board's first byte: its welcome, or nothing if it closed the connection.
    bool Welcomed() { return Read() == std::optional<int>(sim::protocol::Welcome); }

    bool Send(const std::vector<std::uint8_t>& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    bool Out(std::uint16_t address, std::uint8_t value) {
        std::vector<std::uint8_t> m(5);
        sim::protocol::EncodeOut(m.data(), address, value);
        return Send(m);
    }
    std::optional<int> In(std::uint16_t address) {
        std::vector<std::uint8_t> m(4);
        sim::protocol::EncodeIn(m.data(), address);
        if (!Send(m)) return std::nullopt;
        return Read();
    }

    // One byte from the board within the time limit; nullopt at the end of the stream.
    std::optional<int> Read(int timeoutMs = 5000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
        std::uint8_t byte = 0;
        if (::recv(fd_, &byte, 1, 0) != 1) return std::nullopt;
        return byte;
    }

    // Whether the board has closed the connection (the stream ends) within the time limit.
    // Replies still in the stream are skipped.
    bool ClosedByBoard(int timeoutMs = 5000) {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) != 1) return false;
            std::uint8_t buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return true;
        }
    }

    // Asks for the board's channel: its answer byte (nullopt at the end of the stream or after
    // the time limit), and in memfd the descriptor that came with it (-1 if none).
    std::optional<int> AskChannel(int& memfd, int timeoutMs = 5000) {
        memfd = -1;
        if (!Send({sim::protocol::ChannelType, sim::protocol::ChannelSize})) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
        std::uint8_t byte = 0;
        if (sim::ReceiveWithDescriptor(fd_, byte, memfd) != 1) return std::nullopt;
        return byte;
    }

    int Fd() const { return fd_; }

  private:
    int fd_ = -1;
};

}  // namespace testing_support
