// The grants that trainer-board-run publishes for the agent: each thread's own, and the thread
// whose grant stands for all while every thread has the same one (the agent then looks up no
// thread id of its own).

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>

#include "fast_library/fast_ports.h"
#include "supervisor/tracees.h"

namespace {

using supervisor::Tracees;

// Runs a table of thread histories against one Tracees and checks the thread id it publishes in
// fast::State as uniform. Each Case carries a label, the calls to make, and whether the threads
// left at the end should all hold the same grant. The parameterized test publishes the state
// first, plays the steps, then reads uniform back: 0 means that no thread stands for the others.
// The label also becomes the test's name, so two labels must not turn into the same text.
struct Case {
    const char* what;
    std::function<void(Tracees&)> steps;
    bool uniform;
};

class TraceesUniform : public ::testing::TestWithParam<Case> {};

TEST_P(TraceesUniform, NamesAThreadOnlyWhileEveryGrantIsTheSame) {
    auto state = std::make_unique<fast::State>();
    Tracees tracees;
    // Published before the steps run, so the test sees whether each later change reaches the
    // shared state.
    tracees.Publish(state.get());
    GetParam().steps(tracees);
    const int uniform = state->uniform.load();
    if (!GetParam().uniform) {
        EXPECT_EQ(uniform, 0);
        return;
    }
    // 0 is the "no such thread" value, so it must be ruled out before uniform is used as a thread
    // id below.
    ASSERT_NE(uniform, 0);
    // The thread named has the grant that every thread has.
    const fast::Thread* t = fast::ThreadOf(*state, uniform);
    ASSERT_NE(t, nullptr);
    // Compares answers and does not demand a permission: in "one thread" nothing was granted, and
    // equal refusals pass too. Any listed thread may be the one named.
    for (const pid_t tid : tracees.Threads()) {
        EXPECT_EQ(fast::Permitted(*state, tid, 0x378, 3),
                  fast::Permitted(*state, uniform, 0x378, 3))
            << tid;
    }
}

INSTANTIATE_TEST_SUITE_P(Grants, TraceesUniform,
                         ::testing::Values(Case{"one thread",
                                                [](Tracees& run) { run.Started(10, 0); }, true},
                                           Case{"a granted thread's children",
                                                [](Tracees& run) {
                                                    run.Started(10, 0);
                                                    run.Grant(10, 0x378, 3, true);
                                                    // 11 copies the grant of 10 and 12 copies that of
                                                    // 11, so the grant has to carry through two
                                                    // generations.
                                                    run.Started(11, 10);
                                                    run.Started(12, 11);
                                                },
                                                true},
                                           Case{"a thread started before the grant",
                                                [](Tracees& run) {
                                                    run.Started(10, 0);
                                                    run.Started(11, 10);
                                                    // The grant comes after 11 was started and reaches
                                                    // only 10, so the two differ and uniform must be 0.
                                                    run.Grant(10, 0x378, 3, true);
                                                },
                                                false},
                                           Case{"iopl in one thread",
                                                [](Tracees& run) {
                                                    run.Started(10, 0);
                                                    run.Started(11, 10);
                                                    // No Grant call here: a changed level in one thread
                                                    // is enough to make the grants differ.
                                                    run.SetLevel(11, 3);
                                                },
                                                false},
                                           Case{"the odd thread ended",
                                                [](Tracees& run) {
                                                    run.Started(10, 0);
                                                    run.Started(11, 10);
                                                    run.Grant(11, 0x378, 3, true);
                                                    // 11 was the only thread with the grant; once it is
                                                    // gone, 10 alone is uniform again, though it holds
                                                    // no grant.
                                                    run.Ended(11);
                                                },
                                                true},
                                           Case{"the odd thread pruned",
                                                [](Tracees& run) {
                                                    run.Started(10, 0);
                                                    run.Started(11, 10);
                                                    run.Grant(11, 0x378, 3, true);
                                                    // The predicate returns true for the threads to
                                                    // keep, so 11 is dropped.
                                                    run.Prune([](pid_t tid) { return tid != 11; });
                                                },
                                                true},
                                           Case{"the named thread renamed by execve",
                                                [](Tracees& run) {
                                                    run.Started(10, 0);
                                                    run.Grant(10, 0x378, 3, true);
                                                    run.Started(11, 10);
                                                    // 10 becomes 12 and keeps its grant, matching the
                                                    // one 11 inherited. The published id must still lead
                                                    // to an entry after the change.
                                                    run.Renamed(10, 12);
                                                },
                                                true}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             std::string name = param.param.what;
                             // GoogleTest takes only letters, digits and underscores in these
                             // names: "iopl in one thread" becomes "iopl_in_one_thread".
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
