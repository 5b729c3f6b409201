#pragma once
// Files that go when the program ends, however it ends on its own or is told to: the sockets
// the panel made.

#include <string>

namespace app {

// The socket (or other file) at path, as it is now, is removed when the program ends: by
// "Salir", the close box, a signal that app::EndOnSignals takes, or a return from main
// (std::quick_exit and std::exit alike). A file that has meanwhile been replaced (another
// panel's socket in its place) stays. Called from one thread, before the end.
void RemoveAtEnd(const std::string& path);

}  // namespace app
