#pragma once
// What trainer-board-run knows of the processes it runs: which threads exist and the I/O ports
// each may touch directly. Linux keeps ioperm's grant and iopl's level per thread, copies them
// to every thread and process a thread starts, and keeps them across execve; so do these.
// Shared by the thread that traces the processes and the one that answers their system calls.

#include <sys/types.h>

#include <bitset>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace preload {

struct PortGrant {
    std::bitset<65536> ports;  // what ioperm granted
    int level = 0;             // what iopl set
};

class Tracees {
  public:
    // A thread that has started: with the grant of the thread that started it.
    void Started(pid_t tid, pid_t parent) {
        const std::lock_guard lock(mutex_);
        auto it = threads_.find(parent);
        threads_[tid] = it != threads_.end() ? it->second : PortGrant{};
    }
    void Ended(pid_t tid) {
        const std::lock_guard lock(mutex_);
        threads_.erase(tid);
    }
    // A thread that has run execve under another thread's id takes the id of the thread group.
    void Renamed(pid_t from, pid_t to) {
        const std::lock_guard lock(mutex_);
        auto it = threads_.find(from);
        if (it == threads_.end() || from == to) return;
        threads_[to] = it->second;
        threads_.erase(it);
    }
    void Grant(pid_t tid, unsigned from, unsigned count, bool on) {
        const std::lock_guard lock(mutex_);
        PortGrant& g = threads_[tid];
        for (unsigned a = from; a < from + count; ++a) g.ports.set(a, on);
    }
    void SetLevel(pid_t tid, int level) {
        const std::lock_guard lock(mutex_);
        threads_[tid].level = level;
    }
    // Whether the thread may touch every address from `from` for `count` bytes, as the
    // processor checks an in or out instruction.
    bool Permitted(pid_t tid, unsigned from, unsigned count) const {
        const std::lock_guard lock(mutex_);
        auto it = threads_.find(tid);
        if (it == threads_.end()) return false;
        if (it->second.level == 3) return true;
        for (unsigned a = from; a < from + count; ++a) {
            if (a >= 65536) return false;
            // The delay port that inb_p and outb_p touch after each access goes with any
            // grant: a program written for the real port rarely asks for it, and on the board
            // it is absent anyway.
            if (a == DelayPort && it->second.ports.any()) continue;
            if (!it->second.ports.test(a)) return false;
        }
        return true;
    }
    std::vector<pid_t> Threads() const {
        const std::lock_guard lock(mutex_);
        std::vector<pid_t> tids;
        for (const auto& [tid, grant] : threads_) tids.push_back(tid);
        return tids;
    }

    static constexpr unsigned DelayPort = 0x80;

  private:
    mutable std::mutex mutex_;
    std::map<pid_t, PortGrant> threads_;
};

}  // namespace preload
