#pragma once
// The calls that act on a descriptor, as the supervisor's two filters pick them out: the first
// filter's calls on the port files from EmulatedLow up, and a low copy's filter's calls on the
// one number below it where a port file was moved. Both go by which arguments may name a
// descriptor; only the test of the number differs.

#include <fcntl.h>
#include <linux/filter.h>
#include <sys/syscall.h>

#include <cstdint>
#include <vector>

#include "agent/seccomp_program.h"

namespace supervisor {

class DescriptorRules {
  public:
    using Program = seccomp_program::Program;
    using Label = Program::Label;

    explicit DescriptorRules(Program& p)
        : p_(p),
          first_(p.NewLabel()),
          firstOrSecond_(p.NewLabel()),
          firstOrThird_(p.NewLabel()),
          second_(p.NewLabel()),
          third_(p.NewLabel()),
          fifth_(p.NewLabel()),
          duplicate_(p.NewLabel()) {}

    // With the call's number loaded: each call on a descriptor to the test of its arguments,
    // every other call to `otherwise`.
    void Dispatch(Label otherwise) {
        for (const long nr : {SYS_read, SYS_write, SYS_pread64, SYS_pwrite64, SYS_lseek, SYS_fstat,
                              SYS_readv, SYS_writev, SYS_preadv, SYS_pwritev, SYS_preadv2,
                              SYS_pwritev2, SYS_vmsplice, SYS_dup, SYS_dup2, SYS_dup3})
            p_.JumpIfEqual(static_cast<std::uint32_t>(nr), first_, Program::Next());
        p_.JumpIfEqual(SYS_mmap, fifth_, Program::Next());
        p_.JumpIfEqual(SYS_fcntl, duplicate_, Program::Next());  // F_DUPFD and F_DUPFD_CLOEXEC
        p_.JumpIfEqual(SYS_sendfile, firstOrSecond_, Program::Next());
        p_.JumpIfEqual(SYS_tee, firstOrSecond_, Program::Next());
        p_.JumpIfEqual(SYS_splice, firstOrThird_, Program::Next());
        p_.JumpIfEqual(SYS_copy_file_range, firstOrThird_, otherwise);
    }

    // The tests of the arguments, placed after every jump to them: `is(n, no)` loads argument n
    // and jumps to the filter's verdict where it names a descriptor the filter serves, to `no`
    // where it does not. A call none of whose arguments is one goes to `otherwise`.
    template <typename Is>
    void PlaceTests(Label otherwise, Is is) {
        p_.Place(duplicate_);
        p_.LoadArgLow(1);
        p_.JumpIfEqual(F_DUPFD, first_, Program::Next());
        p_.JumpIfEqual(F_DUPFD_CLOEXEC, first_, otherwise);
        p_.Place(firstOrSecond_);
        is(0, second_);
        p_.Place(second_);
        is(1, otherwise);
        p_.Place(firstOrThird_);
        is(0, third_);
        p_.Place(third_);
        is(2, otherwise);
        p_.Place(fifth_);
        is(4, otherwise);
        p_.Place(first_);
        is(0, otherwise);
    }

    // The test of a call whose first argument alone may name the descriptor, for a filter's
    // other rules to jump to.
    Label First() const { return first_; }

  private:
    Program& p_;
    const Label first_, firstOrSecond_, firstOrThird_, second_, third_, fifth_, duplicate_;
};

// A finished program's instructions as the kernel takes them.
inline std::vector<sock_filter> KernelProgram(const seccomp_program::Instruction* code,
                                              int length) {
    std::vector<sock_filter> program;
    for (int i = 0; i < length; ++i)
        program.push_back(BPF_JUMP(code[i].code, code[i].k, code[i].yes, code[i].no));
    return program;
}

}  // namespace supervisor
