#pragma once
// Unicode character properties and full lower-casing over UTF-8 text (ICU),
// for the code that reads identifiers, folds names and compares text the way
// users type it. White space, trimming and ASCII folding are in base/text.h.
#include <string>
#include <string_view>

#include "base/text.h"

namespace kelvra {

bool is_unicode_alphabetic(char32_t c);   // the Alphabetic property
bool is_unicode_numeric(char32_t c);      // general categories Nd, Nl, No
bool is_unicode_uppercase(char32_t c);    // the Uppercase property
// A letter, a digit or "_".
bool is_identifier_char(char32_t c);

// Full Unicode lower-case mapping in the root locale (final sigma included);
// ill-formed bytes become U+FFFD first.
std::string unicode_to_lower(std::string_view s);

}  // namespace kelvra
