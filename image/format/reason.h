// TargaReason: the one sentence that says why a load ended as it did.
//
// The sentence is written by the same check that chooses the result code,
// so the two cannot disagree. It names the rule and the figures from the
// file, in the user's terms. It lives in a fixed buffer: writing it never
// allocates and never throws.
#pragma once

#include <cstddef>

namespace targa::detail {

class TargaReason {
 public:
  // The sentence, or "" when the last step succeeded.
  const char* text() const { return text_; }
  bool empty() const { return text_[0] == '\0'; }

  void clear() { text_[0] = '\0'; }

  // Writes the sentence (printf-style; cut to fit the buffer) and returns
  // `code`, so that a check reads `return why.set(code, "...", ...)`.
  int set(int code, const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 3, 4)))
#endif
      ;

 private:
  static constexpr std::size_t capacity = 256;
  char text_[capacity] = "";
};

}  // namespace targa::detail
