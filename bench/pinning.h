#pragma once
// Where the two ends of a round trip run, and the median of repeated runs: a round trip's speed
// depends more on which processors its two threads land on (one core, two cores, how deeply an
// idle one sleeps, what else runs there) than on the code between them, so a figure and its
// baseline are measured with their ends on the same processors, the least busy ones, in turns,
// several times.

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

// Each processor's busy time so far, in clock ticks, by its number (from /proc/stat).
inline std::vector<long long> BusyTicks() {
    std::vector<long long> busy;
    std::ifstream in("/proc/stat");
    for (std::string name; in >> name;) {
        long long fields[8] = {};  // user nice system idle iowait irq softirq steal
        for (long long& f : fields) in >> f;
        in.ignore(1 << 12, '\n');
        if (name.size() <= 3 || name.compare(0, 3, "cpu") != 0) continue;
        const std::size_t cpu = static_cast<std::size_t>(std::atoi(name.c_str() + 3));
        if (busy.size() <= cpu) busy.resize(cpu + 1, 0);
        busy[cpu] = fields[0] + fields[1] + fields[2] + fields[5] + fields[6] + fields[7];
    }
    return busy;
}

// Two processors this process may use, on two cores where it may use two, the idler first;
// {-1, -1} with none. On a shared machine other programs keep some processors busy (their own
// pinned benchmarks among them): the two are the least busy over a look of 50 ms, and among equally
// idle ones the last, since the first processors take most of the system's own interrupts.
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
    const std::vector<long long> before = BusyTicks();
    ::usleep(50'000);
    const std::vector<long long> after = BusyTicks();
    const auto busy = [&](int cpu) {
        const auto i = static_cast<std::size_t>(cpu);
        return i < before.size() && i < after.size() ? after[i] - before[i] : 0;
    };
    // The idlest first; of two equally idle ones the later.
    std::sort(cpus.begin(), cpus.end(),
              [&](int a, int b) { return busy(a) != busy(b) ? busy(a) < busy(b) : a > b; });
    const auto core = [](int cpu) {
        std::ifstream in("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/core_id");
        int id = -1;
        in >> id;
        return id;
    };
    const int first = cpus[0];
    for (auto it = cpus.begin() + 1; it != cpus.end(); ++it) {
        if (core(*it) != core(first)) return {first, *it};
    }
    return {first, cpus[1]};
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
