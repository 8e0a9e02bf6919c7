/*
 * Classifies code points and lower-cases UTF-8 text with ICU, answering for ASCII directly without
 * calling it. The classifiers hold no state; lower-casing shares one case map, opened on first
 * use.
 */
#include "core/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include "base/panic.h"
#include "base/text.h"

namespace kelvra {

bool is_unicode_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_isUAlphabetic(static_cast<UChar32>(c));
}

bool is_unicode_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  // Decides by general category, not numeric value: the fraction U+00BD counts, but the Chinese
  // numeral U+4E00 is a letter and does not.
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

bool is_unicode_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_isUUppercase(static_cast<UChar32>(c));
}

bool is_identifier_char(char32_t c) {
  return c == '_' || is_unicode_alphabetic(c) || is_unicode_numeric(c);
}

namespace {

const UCaseMap* root_case_map() {
  // Initialised once, even with several threads, and never closed, so the pointer stays valid
  // until the program ends.
  static const UCaseMap* map = [] {
    UErrorCode err = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &err);
    if (U_FAILURE(err) || m == nullptr) panic("ucasemap_open failed");
    return m;
  }();
  return map;
}

}  // namespace

std::string unicode_to_lower(std::string_view s) {
  bool ascii = true;
  for (char ch : s)
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return ascii_to_lower(s);
  // The case map reads only well-formed input.
  const std::string valid = utf8_lossy(s);
  // Lower-casing can lengthen text: U+023A grows from two bytes to three. Seventeen of them are 34
  // bytes, giving a buffer of 50 where 51 are needed.
  std::string out(valid.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                                           valid.data(), static_cast<int32_t>(valid.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow n is the full length needed, so the second attempt fits exactly. ICU then
      // warns of a missing terminator, which U_FAILURE does not count as an error.
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(err)) panic("ucasemap_utf8ToLower failed");
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  panic("ucasemap_utf8ToLower kept overflowing");
}

}  // namespace kelvra
