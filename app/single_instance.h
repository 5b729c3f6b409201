#pragma once
// One panel per user and display. The first panel started on a display holds a lock file and
// listens on a socket beside the board's, in the user's private folder
// ($XDG_RUNTIME_DIR/trainer-panel, mode 0700; the socket 0600, and a peer of another user is
// refused by SO_PEERCRED). A later start on the same display asks it, through the socket, to
// bring its windows to the front, and ends; --new-instance starts a panel of its own all the
// same. A panel off the screen (the offscreen or minimal platform) is never one of them.

#include <functional>
#include <memory>
#include <string>

#include "ui/language.h"

class QSocketNotifier;

namespace app {

// The socket of the panel of this user's display, from the environment Qt will start from
// (QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY); empty where there is no display to be one per.
std::string InstanceSocketPath();

// Asks the panel listening at path to come to the front, waiting up to timeoutMs for its
// answer. True when it answered; false when nobody listens there (or not in time).
bool AskToComeToFront(const std::string& path, int timeoutMs);

// The line a second start says before it ends, in the windows' language.
std::string BroughtToFrontLine(ui::Language language);

class SingleInstance {
  public:
    enum class Claim {
        First,    // this panel is the one: it listens
        Running,  // another panel holds the display
        Failed,   // no lock or socket could be made (an untrusted folder): the panel runs alone
    };

    explicit SingleInstance(std::string path);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the display's lock and, when it is free, listens on the socket (a socket that a
    // panel which ended without tidying up left is replaced). Needs no Qt.
    Claim Take();

    // From now on each request of a later start calls front on the event loop's thread. Needs
    // the QApplication.
    void Serve(std::function<void()> front);

  private:
    void Accept();

    std::string path_;
    std::string lockPath_;
    int lock_ = -1;
    int listener_ = -1;
    unsigned long inode_ = 0;
    std::function<void()> front_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace app
