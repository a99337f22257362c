// Whole-stream reads, writes and copies through descriptors, and the capped
// read of a whole file by its path: the one place that loops over read(2) and
// write(2). Every call retries EINTR and short writes; every other failure is
// the system's error.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrova {

// Pieces are read at most this large, so memory use does not grow with the
// stream.
inline constexpr std::size_t kReadChunkSize = 65536;

using ChunkSink = std::function<Status(std::string_view chunk)>;

// Reads `fd` to its end, handing each piece to `sink` in order. The first
// error, from read(2) or from the sink, ends it and is returned.
Status read_chunks(int fd, const ChunkSink& sink);

// Reads `fd` into a buffer of `buffer_size` bytes and throws the bytes away
// until a read returns end of input or fails, an interrupted read included
// (the one read here that does not retry EINTR): for a link whose only
// message is its end, where any doubt counts as the end.
void discard_until_end(int fd, std::size_t buffer_size);

// The rest of `fd`; "File too large" as soon as it would pass `limit` bytes.
Result<std::string> read_all(int fd, std::size_t limit);

// The rest of `fd` like read_all, waiting in poll(2) for each piece: "Timed
// out" once `deadline` passes before the end.
Result<std::string> read_all_until(int fd, std::chrono::steady_clock::time_point deadline,
                                   std::size_t limit);

// Up to `count` bytes: fewer only when the stream ends first.
Result<std::string> read_up_to(int fd, std::size_t count);

// Reads a whole file. Fails on open or read errors and when the file is larger
// than `max_bytes`.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// Writes every byte of `bytes`.
Status write_all(int fd, std::string_view bytes);

// Copies the rest of `in` to `out`.
Status copy_fd(int in, int out);

}  // namespace kestrova
