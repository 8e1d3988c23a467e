#include "session/web_reply.h"

#include <charconv>

namespace pd::session {

Pieces::iterator::iterator(std::string_view text, char separator, size_t start)
    : text_(text), separator_(separator), start_(start) {
  const size_t at = text_.find(separator_, start_);
  end_ = at == std::string_view::npos ? text_.size() : at;
}

Pieces::iterator& Pieces::iterator::operator++() {
  if (end_ >= text_.size()) {
    start_ = std::string_view::npos;  // that was the last piece
    return *this;
  }
  start_ = end_ + 1;
  const size_t at = text_.find(separator_, start_);
  end_ = at == std::string_view::npos ? text_.size() : at;
  return *this;
}

std::vector<std::string> Split(std::string_view text, char separator, size_t keep) {
  // Counted first, so that the vector takes what the kept pieces need and no more
  // (a reply of separators alone must not cost a string per separator it never keeps).
  size_t count = 0;
  for (auto it = Pieces(text, separator).begin(); it != Pieces::iterator() && count < keep; ++it)
    ++count;
  std::vector<std::string> out;
  out.reserve(count);
  for (std::string_view piece : Pieces(text, separator)) {
    if (out.size() == count) break;
    out.emplace_back(piece);
  }
  return out;
}

std::optional<std::string> GetDataValue(std::string_view data, std::string_view index) {
  size_t at = data.find(index);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = data.substr(at + index.size());
  size_t bar = rest.find('|');
  if (bar != std::string_view::npos) rest = rest.substr(0, bar);
  return std::string(rest);
}

namespace {
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

std::optional<int32_t> ParseInt32(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  // from_chars takes '-' but not '+'; a '+' must still be followed by a digit.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace pd::session
