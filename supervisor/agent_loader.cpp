/*
 * Maps the agent's image into the calling process and reaches into the data area of an agent in
 * another one. Both sides take their addresses from the image's header; for another process they
 * are moved from the linked base to the base in use. ReadData finds that base, which
 * SetProgramDisposition then needs.
 */
#include "supervisor/agent_loader.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace agent {

const Header& ImageHeader() {
    return *reinterpret_cast<const Header*>(ImageBytes);
}

long LoadHere(int stateFd, int channelFd, long flags) {
    const Header& h = ImageHeader();
    // The image is mapped only at its linked address here, so the header's addresses are used
    // unmoved.
    if (h.magic != Magic || h.version != Version || h.base != Base) return -ENOEXEC;
    // Raw calls: a sanitizer's mmap refuses a fixed address outside the memory it watches.
    const int image = static_cast<int>(::syscall(SYS_memfd_create, "trainer-agent", MFD_CLOEXEC));
    if (image < 0) return -errno;
    long rc = 0;
    // Growing the file to totalBytes makes everything past the image read as zeros.
    if (::write(image, ImageBytes, ImageSize) != static_cast<ssize_t>(ImageSize) ||
        ::ftruncate(image, static_cast<off_t>(h.totalBytes)) != 0) {
        rc = -EIO;
    }
    constexpr long NoReplace = 0x100000;  // MAP_FIXED_NOREPLACE
    if (rc == 0 && ::syscall(SYS_mmap, h.base, h.textBytes, PROT_READ | PROT_EXEC,
                             MAP_PRIVATE | NoReplace, image, 0) != static_cast<long>(h.base)) {
        rc = -EEXIST;
    }
    if (rc == 0 && ::syscall(SYS_mmap, h.base + h.textBytes, h.totalBytes - h.textBytes,
                             PROT_READ | PROT_WRITE, MAP_PRIVATE | NoReplace, image,
                             h.textBytes) != static_cast<long>(h.base + h.textBytes)) {
        ::syscall(SYS_munmap, h.base, h.textBytes);
        // The text was already mapped when the second mapping failed, so it is unmapped first and
        // no half image remains.
        rc = -EEXIST;
    }
    ::close(image);
    if (rc != 0) return rc;
    using Init = long (*)(long, long, long);
    return reinterpret_cast<Init>(h.init)(stateFd, channelFd, flags);
}

bool ReadData(pid_t pid, Data& data, std::uint64_t* base) {
    for (const std::uint64_t at : Bases) {
        iovec local{&data, sizeof data};
        iovec remote{reinterpret_cast<void*>(At(ImageHeader().data, at)), sizeof data};
        // Only a full read with the right magic counts. After false, the caller's data may still
        // hold bytes from a try that did not match.
        if (::process_vm_readv(pid, &local, 1, &remote, 1, 0) == sizeof data &&
            data.magic == Magic) {
            if (base != nullptr) *base = at;
            return true;
        }
    }
    return false;
}

bool SetProgramDisposition(pid_t pid, std::uint64_t base, int index,
                           const KernelSigaction& disposition) {
    if (index < 0 || index > 1) return false;
    iovec local{const_cast<KernelSigaction*>(&disposition), sizeof disposition};
    // Index 1 lands one KernelSigaction past the start of program, hence the range check above.
    iovec remote{reinterpret_cast<void*>(At(ImageHeader().data, base) + offsetof(Data, program) +
                                         sizeof disposition * static_cast<unsigned>(index)),
                 sizeof disposition};
    return ::process_vm_writev(pid, &local, 1, &remote, 1, 0) == sizeof disposition;
}

}  // namespace agent
