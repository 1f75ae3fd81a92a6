/*
 * Makes names and file text fit to print, reads a count, repacks pixels without alpha and ignores
 * a signal. The two printing functions scan their input first and hand it back unchanged when
 * nothing in it needs escaping; otherwise both go through quoted(), which asks utf8_length() about
 * high bytes only for text. Nothing is kept between calls, but the signal setting is the process's
 * own, so it must be made before the writes it is meant to cover.
 */
#include "common.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tools {

namespace {

bool control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The length of the well-formed UTF-8 sequence at text[at] (1 for ASCII),
// or 0 where the byte there starts none.
std::size_t utf8_length(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // These bounds apply to the second byte alone; later ones take 0x80 to 0xBF. So E0 9F 80 gives
  // 0, as 0x9F is below the 0xA0 that E0 asks for.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    // Stray continuation bytes end here, as do C0 and C1, which could only begin overlong forms,
    // and F5 and above.
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char c = byte(at + i);
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

std::string quoted(const std::string& name, bool escape_non_utf8) {
  std::string quoted = "\"";
  for (std::size_t at = 0; at < name.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(name[at]);
    if (escape_non_utf8 && c >= 0x80) {
      const std::size_t length = utf8_length(name, at);
      if (length != 0) {
        quoted.append(name, at, length);
        // The loop's own ++at steps over the last byte: a 3-byte sequence at 4 sets at to 6, and
        // the next turn starts at 7.
        at += length - 1;
      } else {
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", c);
        quoted += octal;
      }
      continue;
    }
    switch (c) {
      case '\n': quoted += "\\n"; break;
      case '\t': quoted += "\\t"; break;
      case '\r': quoted += "\\r"; break;
      case '\a': quoted += "\\a"; break;
      case '\b': quoted += "\\b"; break;
      case '\f': quoted += "\\f"; break;
      case '\v': quoted += "\\v"; break;
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      default:
        if (control(c)) {
          char octal[8];
          // Always three digits, so a digit that follows in the text is not taken into the escape:
          // byte 0x1B and then '7' gives \0337.
          std::snprintf(octal, sizeof octal, "\\%03o", c);
          quoted += octal;
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace

std::string printable_name(const std::string& name) {
  if (std::none_of(name.begin(), name.end(), [](char c) { return control(static_cast<unsigned char>(c)); })) {
    return name;
  }
  return quoted(name, false);
}

std::string printable_text(const std::string& text) {
  bool clean = true;
  // A length of 0 also clears the flag, which ends the loop; otherwise at would never move.
  for (std::size_t at = 0; at < text.size() && clean;) {
    const std::size_t length = utf8_length(text, at);
    clean = length != 0 && !control(static_cast<unsigned char>(text[at]));
    at += length;
  }
  return clean ? text : quoted(text, true);
}

bool parse_count(const char* text, std::uint64_t& count) {
  if (text == nullptr || *text == '\0') return false;
  std::uint64_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(*c - '0');
    // Tests before multiplying, so value never wraps: after 1844674407370955161 a digit of 5 gives
    // UINT64_MAX and is taken, while 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (value == 0) return false;
  // Written only on success, so the caller's value survives a refusal. Leading zeros pass: "007"
  // gives 7.
  count = value;
  return true;
}

targa::PixelFormat drop_alpha(targa::PixelFormat format, std::uint8_t* pixels, int width, int height) {
  using targa::PixelFormat;
  // Any format but grey_alpha becomes rgb, so the caller must pass one that has alpha.
  const PixelFormat to = format == PixelFormat::grey_alpha ? PixelFormat::grey : PixelFormat::rgb;
  const std::size_t pixels_a_row = static_cast<std::size_t>(width);
  const std::size_t from_row = pixels_a_row * static_cast<std::size_t>(targa::bytes_per_pixel(format));
  const std::size_t to_row = pixels_a_row * static_cast<std::size_t>(targa::bytes_per_pixel(to));
  std::vector<std::uint8_t> row(to_row);
  for (int y = 0; y < height; ++y) {
    (void)targa::convert_rows(format, pixels + from_row * static_cast<std::size_t>(y), 0, to, row.data(), 0, width, 1);
    // Rows must go in rising order: at 100 RGBA pixels a row, row 1 is read from byte 400 and
    // lands on 300 to 599, short of row 2 at 800.
    std::memcpy(pixels + to_row * static_cast<std::size_t>(y), row.data(), to_row);
  }
  return to;
}

// An ignored signal stays ignored across exec, so a program started from this process would
// inherit the setting.
void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace tools
