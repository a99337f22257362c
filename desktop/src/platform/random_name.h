// Random names from the kernel's random source.
#pragma once

#include <cstddef>
#include <string>

namespace kestrova {

// `length` characters, each an ASCII letter or digit, uniformly chosen.
std::string random_alnum(std::size_t length);

// Fills `size` bytes from getrandom(); aborts if the kernel cannot supply them.
void random_bytes(void* out, std::size_t size);

}  // namespace kestrova
