#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// PowerShell's single-quoted strings, written for the tests from the
// language's description, over UTF-8 text. The apostrophe and U+2018 to
// U+201B all count as a single quote: one opens the string, two in a row
// inside it stand for the second of them, and one alone closes it. Nothing
// else is special.

// Length of the single quote at the start of `text`, 0 when there is none.
inline size_t psQuoteLength(std::string_view text) {
  if (!text.empty() && text[0] == '\'') return 1;
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xE2 &&
      static_cast<unsigned char>(text[1]) == 0x80 && static_cast<unsigned char>(text[2]) >= 0x98 &&
      static_cast<unsigned char>(text[2]) <= 0x9B) {
    return 3;
  }
  return 0;
}

// Reads the string literal at the start of `text`: its value and the bytes
// it took, or nothing when `text` does not start with a complete one.
struct PsLiteral {
  std::string value;
  size_t length = 0;
};

inline std::optional<PsLiteral> readPsLiteral(std::string_view text) {
  size_t i = psQuoteLength(text);
  if (i == 0) return std::nullopt;
  PsLiteral out;
  while (i < text.size()) {
    const size_t q = psQuoteLength(text.substr(i));
    if (q == 0) {
      out.value += text[i++];
      continue;
    }
    const size_t next = psQuoteLength(text.substr(i + q));
    if (next == 0) {
      out.length = i + q;
      return out;
    }
    out.value += text.substr(i + q, next);
    i += q + next;
  }
  return std::nullopt;
}
