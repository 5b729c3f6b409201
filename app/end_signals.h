#pragma once
// SIGTERM, SIGINT and SIGHUP end the panel as "Salir" does, through the event loop: what still
// owes the disk something (the VCD's last time stamp) is written first, and the sockets go
// (app/end_files.h).

namespace app {

// From now on each of the three signals ends the program with status 128 + its number, from
// the event loop (also from inside a run loop or a message box). The handler only writes the
// signal's number into a pipe that the event loop watches; a second signal before the loop has
// taken the first ends the program at once. A signal ignored when the program started (nohup)
// stays ignored. Needs the QApplication.
void EndOnSignals();

}  // namespace app
