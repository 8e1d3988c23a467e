// Reading the web service's replies. The service answers in three shapes:
//   field reply  records split on ';', fields split on '|', each "key:value";
//   list reply   records split on ';', values split on '#';
//   word reply   the whole body compared exactly ("success", "correct", ...).
// Values that may hold free text come URL-encoded and are read with UrlDecode
// (wire/form.h).
//
// Shared by every controller that talks to the web service (title screen, main
// menu, chat, puzzles, adverts). Nothing here throws; readers return std::optional
// where a value can be missing or malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web_client.h"
#include "wire/form.h"

namespace pd::session {

// The pieces of `text` between `separator`s, one at a time and without storing
// them (empty pieces kept: "a;b;" gives "a", "b", ""; "" gives ""):
//   for (std::string_view record : Pieces(body, ';')) ...
// A reply is read by what the reader keeps, not by how many separators it holds.
class Pieces {
 public:
  class iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    std::string_view operator*() const { return text_.substr(start_, end_ - start_); }
    iterator& operator++();
    iterator operator++(int) {
      auto copy = *this;
      ++*this;
      return copy;
    }
    bool operator==(const iterator& o) const { return start_ == o.start_; }

   private:
    friend class Pieces;
    iterator(std::string_view text, char separator, size_t start);
    std::string_view text_;
    char separator_ = ';';
    size_t start_ = std::string_view::npos;  // npos: past the last piece
    size_t end_ = 0;
  };
  Pieces(std::string_view text, char separator) : text_(text), separator_(separator) {}
  iterator begin() const { return iterator(text_, separator_, 0); }
  iterator end() const { return iterator(); }

 private:
  std::string_view text_;
  char separator_;
};

// Splits `text` on `separator`, keeping empty pieces: "a;b;" gives {"a", "b", ""}
// and "" gives {""}. Only the first `keep` pieces are made (the rest is not even
// looked at), and exactly the memory they need is taken.
std::vector<std::string> Split(std::string_view text, char separator, size_t keep = SIZE_MAX);

// The records of a field or list reply (split on ';', empty pieces kept, so a
// reply ending in ';' has an empty last record); `keep` as for Split: a reply
// whose first record alone is read keeps that one.
inline std::vector<std::string> SplitRecords(std::string_view body, size_t keep = SIZE_MAX) {
  return Split(body, ';', keep);
}
// The values of one list-reply record (split on '#').
inline std::vector<std::string> SplitListRecord(std::string_view record) {
  return Split(record, '#');
}

// The value of `index` (the key with its colon, e.g. "id:") in one field-reply
// record: the text after the FIRST occurrence of `index` anywhere in `data`, up to
// the next '|' or the end of the record. The search is deliberately not anchored at
// field starts, as the service expects: "id:" is also found inside "ref_id:", so
// the service puts shorter keys first. An empty value is a value ("").
// A key that does not occur at all gives std::nullopt (the service always sends the
// keys the client reads; callers log the key and stop handling the reply).
std::optional<std::string> GetDataValue(std::string_view data, std::string_view index);

// Decimal int32 with an optional '+' or '-' sign and optional white space around
// it (" 42 ", "-7", "+3"). Anything else, including overflow, is std::nullopt.
std::optional<int32_t> ParseInt32(std::string_view text);

// True when a web outcome must be handled like a connection error by the tasks
// that read field, list or registration replies: no HTTP reply at all, or a reply
// with an empty body (whatever its status). An error status with a body is an
// ordinary reply.
inline bool IsRetryOutcome(const platform::WebResult& r) {
  return r.connection_error || r.body.empty();
}

}  // namespace pd::session
