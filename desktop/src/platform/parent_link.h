// The link between the shell and the worker it started: the worker's
// standard input, a pipe whose write end only the shell holds.
//
// The shell writes one handshake byte into it at once; the worker reads that
// byte first, so a worker started by anything else stops before doing
// anything. From then on the link is watched: its end, whatever the reason
// (the shell closed it, exited or was killed), is the worker's order to stop.
#pragma once

#include <sys/types.h>

#include "platform/error.h"

namespace kestrova {

// The shell's half: writes the handshake byte into `fd`. A reader that is
// gone is an error (EPIPE), never a SIGPIPE for this process.
Status send_handshake(int fd);

// The worker's half: reads exactly one byte from `fd`. A failed read is the
// system's error, an end before the byte "unexpected end of file", another
// byte "No owning launcher".
Status receive_handshake(int fd);

// Blocks until the link `fd` ends (end of file or any failed read, an
// interrupted one included), then kills every descendant of this process
// (frozen first, those outside `group` one by one) and the process group
// `group`, and ends this process.
[[noreturn]] void watch_parent_link(int fd, pid_t group);

}  // namespace kestrova
