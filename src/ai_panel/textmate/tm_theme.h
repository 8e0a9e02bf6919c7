#pragma once
// A colour theme in the editor-theme JSON form: rules of scope selectors with
// a foreground colour and a font style, and the theme's default foreground.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kelvra::textmate {

struct Style {
  std::uint32_t rgba = 0x000000FF;
  bool bold = false;
  bool italic = false;
  bool operator==(const Style&) const = default;
};

class Theme {
 public:
  static Result<Theme> parse(std::string_view json_text);
  static Result<Theme> load(const std::filesystem::path& file);

  const std::string& name() const { return name_; }
  // The style for a piece inside these scopes, outermost first.
  Style style_for(const std::vector<std::string>& scopes) const;

 private:
  struct Rule {
    // Each alternative of the comma list: descendant components, outermost first.
    std::vector<std::vector<std::string>> selectors;
    std::optional<std::uint32_t> rgba;
    std::optional<std::pair<bool, bool>> font;  // bold, italic
  };
  std::string name_;
  Style default_;
  std::vector<Rule> rules_;
};

// "#rgb", "#rrggbb" or "#rrggbbaa" as 0xRRGGBBAA.
std::optional<std::uint32_t> parse_hex_colour(std::string_view text);

}  // namespace kelvra::textmate
