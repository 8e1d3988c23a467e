// A list of texts kept in one buffer with the end offset of each: the records of
// one game-server message, read without an allocation per record. Indexing and
// iteration give TextRef views, which read like std::string_view and also convert
// to std::string, so code written for a vector of strings mostly reads it as is.
// Views stay valid while the list lives and is not changed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pd {

// One text of a TextList: a view that also converts to std::string.
struct TextRef : std::string_view {
  using std::string_view::string_view;
  constexpr TextRef(std::string_view v) noexcept
      : std::string_view(v) {}  // NOLINT: a view is a view
  operator std::string() const {
    return std::string(data(), size());
  }  // NOLINT: reads like a string
};

class TextList {
 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = TextRef;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = TextRef;

    const_iterator() = default;
    TextRef operator*() const { return (*list_)[i_]; }
    TextRef operator[](difference_type n) const { return (*list_)[i_ + static_cast<size_t>(n)]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      auto c = *this;
      ++i_;
      return c;
    }
    const_iterator& operator--() {
      --i_;
      return *this;
    }
    const_iterator operator--(int) {
      auto c = *this;
      --i_;
      return c;
    }
    const_iterator& operator+=(difference_type n) {
      i_ += static_cast<size_t>(n);
      return *this;
    }
    const_iterator& operator-=(difference_type n) {
      i_ -= static_cast<size_t>(n);
      return *this;
    }
    friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
    friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
    friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.i_ == b.i_;
    }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.i_ <=> b.i_;
    }

   private:
    friend class TextList;
    const_iterator(const TextList* list, size_t i) : list_(list), i_(i) {}
    const TextList* list_ = nullptr;
    size_t i_ = 0;
  };
  using iterator = const_iterator;
  using value_type = TextRef;
  using size_type = size_t;

  TextList() = default;
  TextList(const std::vector<std::string>& items) {
    Assign(items.begin(), items.end());
  }  // NOLINT: lists built elsewhere
  TextList(std::initializer_list<std::string_view> items) { Assign(items.begin(), items.end()); }
  TextList(const TextList& o) { CopyFrom(o); }
  TextList(TextList&& o) noexcept { Take(o); }
  TextList& operator=(const TextList& o) {
    if (this != &o) CopyFrom(o);
    return *this;
  }
  TextList& operator=(TextList&& o) noexcept {
    if (this != &o) Take(o);
    return *this;
  }
  TextList& operator=(std::initializer_list<std::string_view> items) {
    clear();
    Assign(items.begin(), items.end());
    return *this;
  }
  TextList& operator=(const std::vector<std::string>& items) {
    clear();
    Assign(items.begin(), items.end());
    return *this;
  }

  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // Bytes of text held, all items together.
  size_t text_bytes() const { return used_; }

  TextRef operator[](size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return TextRef(text_.get() + begin, ends_[i] - begin);
  }
  TextRef front() const { return (*this)[0]; }
  TextRef back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  void clear() {
    ends_.clear();
    used_ = 0;
  }
  void reserve(size_t items, size_t bytes) {
    ends_.reserve(items);
    Grow(bytes);
  }
  void push_back(std::string_view text) {
    Grow(used_ + text.size());
    if (!text.empty()) std::memcpy(text_.get() + used_, text.data(), text.size());
    used_ += text.size();
    ends_.push_back(used_);
  }

  // For decoders that write an item in place: room for at least `max_bytes` more
  // bytes at the end of the text, then CommitItem with the bytes actually written.
  // Asking again for more room keeps the first `written` bytes of the item.
  char* AppendSpace(size_t max_bytes, size_t written = 0) {
    Grow(used_ + max_bytes, used_ + written);
    return text_.get() + used_;
  }
  void CommitItem(size_t bytes) {
    used_ += bytes;
    ends_.push_back(used_);
  }

  // For decoders that build the buffer themselves: `text` holds `used` bytes
  // (of `capacity`), and `ends` the end offset of each item, in order.
  static TextList Adopt(std::unique_ptr<char[]> text, size_t capacity, size_t used,
                        std::vector<size_t> ends) {
    TextList l;
    l.text_ = std::move(text);
    l.capacity_ = capacity;
    l.used_ = used;
    l.ends_ = std::move(ends);
    return l;
  }

  std::vector<std::string> ToVector() const { return {begin(), end()}; }
  operator std::vector<std::string>() const {
    return ToVector();
  }  // NOLINT: reads like the vector it replaces

  friend bool operator==(const TextList& a, const TextList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const TextList& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](std::string_view x, const std::string& y) { return x == y; });
  }
  friend std::ostream& operator<<(std::ostream& os, const TextList& l) {
    os << '{';
    for (size_t i = 0; i < l.size(); ++i)
      os << (i ? ", \"" : "\"") << std::string_view(l[i]) << '"';
    return os << '}';
  }

 private:
  template <class It>
  void Assign(It first, It last) {
    size_t bytes = 0;
    size_t n = 0;
    for (It it = first; it != last; ++it, ++n) bytes += std::string_view(*it).size();
    reserve(n, bytes);
    for (It it = first; it != last; ++it) push_back(std::string_view(*it));
  }
  void CopyFrom(const TextList& o) {
    clear();
    reserve(o.size(), o.used_);
    if (o.used_ > 0) std::memcpy(text_.get(), o.text_.get(), o.used_);
    used_ = o.used_;
    ends_ = o.ends_;
  }
  void Take(TextList& o) noexcept {
    text_ = std::move(o.text_);
    capacity_ = std::exchange(o.capacity_, 0);
    used_ = std::exchange(o.used_, 0);
    ends_ = std::move(o.ends_);
    o.ends_.clear();
  }
  // Grows the buffer to hold at least `bytes`, without zero-filling it: a decoder
  // writes every byte it commits.
  void Grow(size_t bytes) { Grow(bytes, used_); }
  void Grow(size_t bytes, size_t keep) {
    if (bytes <= capacity_) return;
    const size_t capacity = std::max(bytes, capacity_ * 2);
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    if (keep > 0) std::memcpy(bigger.get(), text_.get(), keep);
    text_ = std::move(bigger);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> text_;
  size_t capacity_ = 0;
  size_t used_ = 0;
  std::vector<size_t> ends_;
};

}  // namespace pd
