// Forced into every file of the browser build: the few C++20 library pieces that
// libc++ 13 (Emscripten 3.1.6's) lacks and this code uses, each defined only
// where the library does not say it has it.
#pragma once

#ifdef __cplusplus
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <version>

namespace std {

#if !defined(__cpp_lib_bit_cast)
template <class To, class From>
requires(sizeof(To) == sizeof(From) && is_trivially_copyable_v<To> &&
         is_trivially_copyable_v<From>) constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
#endif

#if !defined(__cpp_lib_smart_ptr_for_overwrite)
template <class T>
requires is_unbounded_array_v<T> unique_ptr<T> make_unique_for_overwrite(size_t n) {
  return unique_ptr<T>(new remove_extent_t<T>[n]);
}
template <class T>
requires(!is_array_v<T>) unique_ptr<T> make_unique_for_overwrite() {
  return unique_ptr<T>(new T);
}
template <class T>
requires is_unbounded_array_v<T> shared_ptr<T> make_shared_for_overwrite(size_t n) {
  return shared_ptr<T>(new remove_extent_t<T>[n], default_delete<T>());
}
#endif

#if !defined(_LIBCPP_VERSION) || _LIBCPP_VERSION < 14000
// from_chars for floating point (libc++ 13 has the integer ones only), on
// strtod in the "C" locale, which is the only one a browser build has. Like the
// standard one it takes no leading white space or '+' sign.
inline from_chars_result __pd_from_chars_double(const char* first, const char* last,
                                                double& value) {
  if (first == last || *first == '+' || *first == ' ' || *first == '\t' || *first == '\n')
    return {first, errc::invalid_argument};
  std::string copy(first, last);
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str()) return {first, errc::invalid_argument};
  const char* stop = first + (end - copy.c_str());
  if (errno == ERANGE) return {stop, errc::result_out_of_range};
  value = v;
  return {stop, errc{}};
}
inline from_chars_result from_chars(const char* first, const char* last, double& value,
                                    chars_format = chars_format::general) {
  return __pd_from_chars_double(first, last, value);
}
inline from_chars_result from_chars(const char* first, const char* last, float& value,
                                    chars_format = chars_format::general) {
  double wide = 0;
  from_chars_result r = __pd_from_chars_double(first, last, wide);
  if (r.ec == errc{}) value = static_cast<float>(wide);
  return r;
}
#endif

}  // namespace std
#endif
