#pragma once
// How the panel's drawing packs what a hit record points at into its id, so
// the press handlers read back the same message, block or option.
#include <cstddef>
#include <cstdint>

namespace kelvra {

// (message, second): preview toggles (second = preview ordinal), custom
// answers (second = question), code save badges (second = block index).
constexpr std::uint64_t pack_hit(std::size_t message, std::size_t second) {
  return (static_cast<std::uint64_t>(message) << 32) | (second & 0xFFFFFFFFu);
}
constexpr std::size_t hit_message(std::uint64_t id) { return static_cast<std::size_t>(id >> 32); }
constexpr std::size_t hit_second(std::uint64_t id) { return static_cast<std::size_t>(id & 0xFFFFFFFFu); }

// Options: 24 bits of message, 20 of question, 20 of option.
constexpr std::uint64_t pack_option_hit(std::size_t message, std::size_t question, std::size_t option) {
  return (static_cast<std::uint64_t>(message & 0xFFFFFF) << 40) | (static_cast<std::uint64_t>(question & 0xFFFFF) << 20) |
         (option & 0xFFFFF);
}
constexpr std::size_t option_hit_message(std::uint64_t id) { return static_cast<std::size_t>(id >> 40); }
constexpr std::size_t option_hit_question(std::uint64_t id) { return static_cast<std::size_t>((id >> 20) & 0xFFFFF); }
constexpr std::size_t option_hit_option(std::uint64_t id) { return static_cast<std::size_t>(id & 0xFFFFF); }

// Hover regions: a file link (its index in file_link_paths) or a preview.
inline constexpr std::uint64_t kHoverLinkBit = std::uint64_t{1} << 63;
constexpr std::uint64_t pack_link_hover(std::size_t link) { return kHoverLinkBit | link; }

}  // namespace kelvra
