#pragma once
// A key as the window prints it beside a command, made pressable.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/messages.h"

namespace kelvra::test {

struct PrintedKey {
  std::uint32_t vk = 0;
  bool ctrl = false, shift = false, alt = false;
};

// "Ctrl+Shift+S", "Ctrl+`", "Ctrl+=", "F5", "Alt+F4"; the new-tab cards
// print "Ctrl Alt E", with spaces.
inline std::optional<PrintedKey> parse_printed_key(std::string_view printed) {
  std::string spaced(printed);
  if (spaced.find('+') == std::string::npos) std::ranges::replace(spaced, ' ', '+');
  std::string_view text = spaced;
  PrintedKey k;
  while (true) {
    const auto plus = text.find('+', 1);  // "Ctrl++" would end in a plus
    if (plus == std::string_view::npos) break;
    const std::string_view mod = text.substr(0, plus);
    if (mod == "Ctrl") k.ctrl = true;
    else if (mod == "Shift") k.shift = true;
    else if (mod == "Alt") k.alt = true;
    else return std::nullopt;
    text.remove_prefix(plus + 1);
  }
  if (text.size() == 1) {
    const char c = text[0];
    if (c >= 'A' && c <= 'Z') k.vk = static_cast<std::uint32_t>(c);
    else if (c >= '0' && c <= '9') k.vk = static_cast<std::uint32_t>(c);
    else if (c == '`') k.vk = platform::win::VK_OEM_3;
    else if (c == '=') k.vk = platform::win::VK_OEM_PLUS;
    else if (c == '-') k.vk = platform::win::VK_OEM_MINUS;
    else return std::nullopt;
    return k;
  }
  if (text.size() >= 2 && text[0] == 'F') {
    const int n = std::stoi(std::string(text.substr(1)));
    if (n < 1 || n > 24) return std::nullopt;
    k.vk = platform::win::VK_F1 + static_cast<std::uint32_t>(n - 1);
    return k;
  }
  return std::nullopt;
}

}  // namespace kelvra::test
