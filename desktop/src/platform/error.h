// Error values and results.
//
// An Error carries a message and a chain of causes, outermost first. Launch
// modes show message() only; background failures show a full form, the
// message and its causes joined with ": ". An error from a system call on a
// file also carries the file's path (path()), and the full form comes two
// ways, each asked for by name so that no line gets one by default:
// full_without_path() is the chain as worded, for lines whose wording is
// fixed (the session log's stop line, the scheduler's console line);
// full_with_path() names the path once, just before the system's own words
// ("Cannot write the update: /a/b: Permission denied"), for lines that say
// which file (update lines, the shell's start-up). message() and causes()
// never hold it. Result<T> holds either a value or an Error; nothing is
// thrown across module boundaries.
#pragma once

#include <cassert>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestrova {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, const Error& cause);

  // The error of a failed system call: strerror(err) as the message.
  static Error from_errno(int err);
  // from_errno(err) for a system call on `path`, which path() then returns.
  static Error os(const std::filesystem::path& path, int err);

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }
  // The file an OS error is about, also through wrap(); empty for others.
  const std::filesystem::path& path() const { return path_; }
  // message, then every cause, each after ": ".
  std::string full_without_path() const;
  // The same, with path(), when set, before the innermost text (the
  // system's message), also after ": ".
  std::string full_with_path() const;
  // A new error with `outer` as its message and this error as its causes.
  Error wrap(std::string outer) const { return Error(std::move(outer), *this); }

 private:
  std::string message_;
  std::vector<std::string> causes_;
  std::filesystem::path path_;
};

// Either a T or an E.
template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Success or an Error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT
  static Status Ok() { return Status(); }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { assert(!ok()); return *error_; }

 private:
  std::optional<Error> error_;
};

}  // namespace kestrova
