#pragma once
// Where the two ends of a round trip run, and the median of repeated runs: a round trip's speed
// depends more on which processors its two threads land on (one core, two cores, how deeply an
// idle one sleeps) than on the code between them, so a figure and its baseline are measured
// with their ends on the same processors, in turns, several times.

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace bench_support {

// The ids of this process's threads.
inline std::vector<pid_t> Threads() {
    std::vector<pid_t> ids;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') ids.push_back(std::atoi(entry->d_name));
        }
        ::closedir(dir);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// A thread that is in this process now and was not among `before`; 0 if none (or several).
inline pid_t NewThread(const std::vector<pid_t>& before) {
    pid_t found = 0;
    for (const pid_t id : Threads()) {
        if (std::binary_search(before.begin(), before.end(), id)) continue;
        if (found != 0) return 0;
        found = id;
    }
    return found;
}

inline pid_t ThisThread() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Puts a thread (0: the calling one) on one processor, or (cpu < 0) on all it may use.
inline bool Pin(pid_t thread, int cpu, const cpu_set_t* all = nullptr) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu >= 0) {
        CPU_SET(cpu, &set);
    } else if (all) {
        set = *all;
    } else {
        for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
    }
    return ::sched_setaffinity(thread, sizeof set, &set) == 0;
}

// Two processors this process may use, on two cores where it may use two; {-1, -1} with none.
inline std::pair<int, int> TwoProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return {-1, -1};
    std::vector<int> cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &set)) cpus.push_back(i);
    }
    if (cpus.empty()) return {-1, -1};
    if (cpus.size() == 1) return {cpus[0], cpus[0]};
    const auto core = [](int cpu) {
        std::ifstream in("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/core_id");
        int id = -1;
        in >> id;
        return id;
    };
    // The last ones: the first processors take most of the system's own interrupts.
    const int first = cpus.back();
    for (auto it = cpus.rbegin() + 1; it != cpus.rend(); ++it) {
        if (core(*it) != core(first)) return {*it, first};
    }
    return {cpus[cpus.size() - 2], first};
}

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The largest over the smallest: 1 for values that all agree.
inline double Spread(const std::vector<double>& values) {
    if (values.empty()) return 0;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return *low > 0 ? *high / *low : 0;
}

}  // namespace bench_support
