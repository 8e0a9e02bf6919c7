#pragma once
// Brushes: solid colours and linear gradients. A brush is made by a render
// target and shared by reference; callers drop their reference after drawing.
#include <memory>
#include <vector>

#include "platform/gfx/types.h"

namespace kelvra::platform::gfx {

enum class ExtendMode : std::uint8_t { Clamp = 0, Wrap = 1, Mirror = 2 };
// Interpolation space of gradient stops; 2.2 is the usual sRGB blend.
enum class Gamma : std::uint8_t { Gamma22 = 0, Gamma10 = 1 };

struct GradientStop {
  float position = 0;
  ColorF color;
};

struct GradientStopCollection {
  std::vector<GradientStop> stops;  // sorted by position
  Gamma gamma = Gamma::Gamma22;
  ExtendMode extend = ExtendMode::Clamp;
};

struct Brush {
  enum class Kind : std::uint8_t { Solid, LinearGradient };
  Kind kind = Kind::Solid;
  ColorF color;                 // solid brushes
  PointF start, end;            // linear gradients, in DIPs of the target
  std::shared_ptr<const GradientStopCollection> stops;
  float opacity = 1.0f;
  std::uint64_t owner = 0;      // id of the target that made it
};

}  // namespace kelvra::platform::gfx
