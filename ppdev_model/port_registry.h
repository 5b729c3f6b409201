#pragma once
// The openers of the simulated ports in every process, as the kernel's list of a port's
// devices holds them: a lock file per port in the board socket's folder, locked shared by an
// opener and exclusively by one that asked for PPEXCL. The lock goes when its holder closes
// the port or ends, however it ends; a child after fork shares its parent's, as it shares the
// open file.

#include <functional>
#include <string>

#include "ppdev_model/ppdev_model.h"

namespace ppdev_model {

class LockFileRegistry : public PortRegistry {
  public:
    // `open` opens (making it if missing) the lock file of that name in the socket's folder,
    // read and write, as a file of the user's own reached through the checked folder; a
    // negative errno when it cannot.
    using Opener = std::function<int(const std::string& name)>;
    explicit LockFileRegistry(Opener open) : open_(std::move(open)) {}
    int Register(std::uint16_t base, bool exclusive) override;
    void Unregister(int handle) override;

    // The descriptors of the locks are kept at or above this number, out of the way of a
    // program that expects its own descriptors to be the lowest free ones.
    static constexpr int FirstDescriptor = 800;

  private:
    Opener open_;
};

}  // namespace ppdev_model
