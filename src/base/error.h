// Error values with a chain of causes. Every fallible operation returns
// std::expected<T, Error>; nothing throws across a module boundary.
#pragma once

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace base {

// What kind of failure an error is, for callers that choose what to do by it.
// Decided where the error is made; wrapping keeps it reachable (see Is).
enum class ErrorKind {
  kGeneric,
  kOffline,           // the update server can't be reached
  kCanceled,          // the operation's context was cancelled
  kDeadlineExceeded,  // the operation's context ran out of time
  kNotFound,          // a file or folder that doesn't exist
  kNoSpace,           // the disk (or the user's quota) is full
  kProxyAuth,         // a proxy asked for credentials (HTTP 407)
  kGameRunning,       // the game runs: its files can't be replaced now
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kGeneric)
      : message_(std::move(message)), kind_(kind) {}

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  // The wrapped error, or null.
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps is of `kind`.
  bool Is(ErrorKind kind) const;

  // "prefix: <cause's message>", still counting as the cause for Is(), and
  // of `kind` itself.
  static Error Wrap(std::string_view prefix, Error cause, ErrorKind kind = ErrorKind::kGeneric);

 private:
  std::string message_;
  ErrorKind kind_;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// A new error with a formatted message.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// Wraps `cause` behind a formatted prefix: "<prefix>: <cause>".
template <typename... Args>
Error Wrapf(Error cause, fmt::format_string<Args...> f, Args&&... args) {
  return Error::Wrap(fmt::format(f, std::forward<Args>(args)...), std::move(cause));
}

inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

// `s` in double quotes, with backslash escapes for quotes, backslashes and
// control or non-printable characters; invalid UTF-8 bytes become \x escapes.
std::string Quote(std::string_view s);

}  // namespace base
