#pragma once
// What trainer-board-run knows of the processes it runs: which threads exist and the I/O ports
// each may touch directly. Linux keeps ioperm's grant and iopl's level per thread, copies them
// to every thread and process a thread starts, and keeps them across execve; so do these.
// Shared by the thread that traces the processes and the one that answers their system calls.
//
// With a State to publish to (fast_library/fast_ports.h), every change is mirrored in its
// threads[], where the agent inside a program that is no longer traced finds its thread's grant.

#include <sys/types.h>

#include <bitset>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "fast_library/fast_ports.h"

namespace supervisor {

struct PortGrant {
    std::bitset<65536> ports;  // what ioperm granted
    int level = 0;             // what iopl set
};

class Tracees {
  public:
    // From now on, every thread's grant is published in `state` too (which stays mapped).
    void Publish(fast::State* state) {
        const std::lock_guard lock(mutex_);
        const Settling settling(*this);
        state_ = state;
        for (const auto& [tid, grant] : threads_) Mirror(tid);
    }

    // A thread that has started: with the grant of the thread that started it.
    void Started(pid_t tid, pid_t parent) {
        const std::lock_guard lock(mutex_);
        const Settling settling(*this);
        auto it = threads_.find(parent);
        threads_[tid] = it != threads_.end() ? it->second : PortGrant{};
        Mirror(tid);
    }
    void Ended(pid_t tid) {
        const std::lock_guard lock(mutex_);
        const Settling settling(*this);
        threads_.erase(tid);
        Unmirror(tid);
    }
    // A thread that has run execve under another thread's id takes the id of the thread group.
    void Renamed(pid_t from, pid_t to) {
        const std::lock_guard lock(mutex_);
        const Settling settling(*this);
        auto it = threads_.find(from);
        if (it == threads_.end() || from == to) return;
        threads_[to] = it->second;
        threads_.erase(it);
        Unmirror(from);
        Mirror(to);
    }
    void Grant(pid_t tid, unsigned from, unsigned count, bool on) {
        const std::lock_guard lock(mutex_);
        const Settling settling(*this);
        PortGrant& g = threads_[tid];
        for (unsigned a = from; a < from + count; ++a) g.ports.set(a, on);
        Mirror(tid);
    }
    void SetLevel(pid_t tid, int level) {
        const std::lock_guard lock(mutex_);
        const Settling settling(*this);
        threads_[tid].level = level;
        Mirror(tid);
    }
    // Forgets the threads that no longer exist (their ends are not seen once a process is no
    // longer traced), so that the published table never fills up; the number forgotten.
    template <typename Exists>
    std::size_t Prune(Exists exists) {
        const std::lock_guard lock(mutex_);
        const Settling settling(*this);
        std::size_t gone = 0;
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (exists(it->first)) {
                ++it;
                continue;
            }
            Unmirror(it->first);
            it = threads_.erase(it);
            ++gone;
        }
        return gone;
    }
    // Whether the thread may touch every address from `from` for `count` bytes, as the
    // processor checks an in or out instruction.
    bool Permitted(pid_t tid, unsigned from, unsigned count) const {
        const std::lock_guard lock(mutex_);
        auto it = threads_.find(tid);
        if (it == threads_.end()) return false;
        if (it->second.level == 3) return true;
        for (unsigned a = from; a < from + count; ++a) {
            // The delay port that inb_p and outb_p touch is a port as any other: only a grant
            // that covers it lets a program touch it, as the processor's bitmap does.
            if (a >= 65536 || !it->second.ports.test(a)) return false;
        }
        return true;
    }
    std::vector<pid_t> Threads() const {
        const std::lock_guard lock(mutex_);
        std::vector<pid_t> tids;
        for (const auto& [tid, grant] : threads_) tids.push_back(tid);
        return tids;
    }

  private:
    // While the threads or their grants change, the State names no uniform grant; afterwards it
    // names a thread whose grant all have, where they all have the same. A thread that no
    // table knows (one started without being followed) has its starter's grant, which is then
    // the same too.
    class Settling {
      public:
        explicit Settling(Tracees& t) : t_(t) {
            if (t_.state_ != nullptr) t_.state_->uniform.store(0, std::memory_order_seq_cst);
        }
        ~Settling() { t_.Settle(); }
        Settling(const Settling&) = delete;
        Settling& operator=(const Settling&) = delete;

      private:
        Tracees& t_;
    };
    void Settle() {
        if (state_ == nullptr || threads_.empty()) return;
        const auto& [first, grant] = *threads_.begin();
        for (const auto& [tid, other] : threads_) {
            if (other.level != grant.level || other.ports != grant.ports) return;
        }
        if (Slot(first, false) == nullptr) return;
        state_->uniform.store(first, std::memory_order_seq_cst);
    }

    // threads[] is open addressing from tid % Threads: an entry that has gone is marked -1 (a
    // reader goes on past it), and a new one takes the first such entry of its chain.
    fast::Thread* Slot(pid_t tid, bool make) {
        if (state_ == nullptr || tid <= 0) return nullptr;
        const unsigned start = static_cast<unsigned>(tid) & (fast::Threads - 1);
        fast::Thread* free = nullptr;
        for (unsigned i = 0; i < static_cast<unsigned>(fast::Threads); ++i) {
            fast::Thread& t = state_->threads[(start + i) & (fast::Threads - 1)];
            const int seen = t.tid.load(std::memory_order_relaxed);
            if (seen == tid) return &t;
            if (seen == -1 && free == nullptr) free = &t;
            if (seen == 0) {
                if (free == nullptr) free = &t;
                break;
            }
        }
        return make ? free : nullptr;
    }
    void Mirror(pid_t tid) {
        fast::Thread* t = Slot(tid, true);
        if (t == nullptr) return;
        const PortGrant& g = threads_[tid];
        const bool fresh = t->tid.load(std::memory_order_relaxed) != tid;
        if (fresh) t->tid.store(-1, std::memory_order_release);  // nobody's while it is filled
        for (unsigned w = 0; w < fast::FastPorts / 64; ++w) {
            std::uint64_t bits = 0;
            for (unsigned b = 0; b < 64; ++b)
                if (g.ports.test(w * 64 + b)) bits |= std::uint64_t{1} << b;
            t->low[w].store(bits, std::memory_order_relaxed);
        }
        bool high = false;
        for (unsigned a = fast::FastPorts; a < g.ports.size() && !high; ++a) high = g.ports.test(a);
        t->high.store(high ? 1 : 0, std::memory_order_relaxed);
        t->level.store(g.level, std::memory_order_relaxed);
        t->tid.store(tid, std::memory_order_release);
    }
    void Unmirror(pid_t tid) {
        fast::Thread* t = Slot(tid, false);
        if (t != nullptr) t->tid.store(-1, std::memory_order_release);
    }

    mutable std::mutex mutex_;
    std::map<pid_t, PortGrant> threads_;
    fast::State* state_ = nullptr;
};

}  // namespace supervisor
