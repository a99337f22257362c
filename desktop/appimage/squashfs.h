// Debian's SquashFS reader (libsquashfuse, with its FUSE low-level half),
// a C library, for the runtime's C++ files.
#pragma once

extern "C" {
#include <squashfuse/ll.h>
}
