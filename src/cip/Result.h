// The one way the plain C++ layers report an operation that can fail: a Result holds either the
// value or the message that says why, ready for the status pane. Only the byte cursor operations
// raise exceptions instead (a caller that positions them wrongly has a fault, not bad input).
//
//   Result<ReplyHeader> header = ReadReplyHeader(reply);
//   if (!header) return Fail(header.Error());
//   Use(header->service);
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace varnex::cip {

// The failure side of a Result, with its message.
struct Failure {
  std::string message;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure.message)) {}

  bool Ok() const { return state_.index() == 0; }
  explicit operator bool() const { return Ok(); }

  // Only on success.
  T& operator*() { return std::get<0>(state_); }
  const T& operator*() const { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  // Only on failure.
  const std::string& Error() const { return std::get<1>(state_); }

 private:
  std::variant<T, std::string> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : ok_(false), error_(std::move(failure.message)) {}

  bool Ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& Error() const { return error_; }

 private:
  bool ok_ = true;
  std::string error_;
};

}  // namespace varnex::cip
