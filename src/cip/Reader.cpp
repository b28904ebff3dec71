#include "cip/Reader.h"

#include "cip/Ansi.h"

namespace varnex::cip {

std::optional<std::string> Reader::Ansi(std::size_t n) {
  if (Remaining() < n) return std::nullopt;
  std::string text = AnsiToUtf8(data_.subspan(pos_, n));
  pos_ += n;
  return text;
}

std::optional<std::string> Reader::ZString(std::size_t maxLength) {
  if (maxLength == 0) maxLength = 1;
  if (AtEnd()) return std::nullopt;
  const std::size_t count = ZLength(maxLength);
  std::size_t next = pos_ + count;
  if (next < data_.size() && data_[next] == 0) {
    ++next;  // the terminator directly follows the characters taken
  } else if (count < maxLength) {
    return std::nullopt;  // the data ended inside the text
  }
  // else: the maximum was reached; the position rests on the byte after the text (or the end)
  std::string text = AnsiToUtf8(data_.subspan(pos_, count));
  pos_ = next;
  return text;
}

}  // namespace varnex::cip
