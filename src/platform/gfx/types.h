#pragma once
// Plain value types of the drawing layer: colours, points, rectangles,
// transforms and the HRESULT-style codes its operations report.
#include <cstdint>
#include <string>

namespace kelvra::platform::gfx {

// HRESULT-style result of a drawing call; 0 is success, the high bit failure.
using HResult = std::uint32_t;

inline constexpr HResult S_OK = 0;
inline constexpr HResult E_FAIL = 0x80004005u;
inline constexpr HResult E_POINTER = 0x80004003u;        // a creation that handed back no object
inline constexpr HResult E_INVALIDARG = 0x80070057u;
inline constexpr HResult E_OUTOFMEMORY = 0x8007000Eu;
inline constexpr HResult D2DERR_WRONG_STATE = 0x88990001u;  // e.g. end_draw without begin_draw
inline constexpr HResult D2DERR_RECREATE_TARGET = 0x8899000Cu;
inline constexpr HResult D2DERR_POP_CALL_DID_NOT_MATCH_PUSH = 0x88990014u;
inline constexpr HResult D2DERR_PUSH_POP_UNBALANCED = 0x88990016u;

inline constexpr bool succeeded(HResult hr) { return (hr & 0x80000000u) == 0; }
inline constexpr bool failed(HResult hr) { return !succeeded(hr); }
// "0x" and eight upper-case hexadecimal digits, zeros kept: 0x8899000C.
std::string format_hresult(HResult hr);

struct ColorF {
  float r = 0, g = 0, b = 0, a = 1;
  friend bool operator==(const ColorF&, const ColorF&) = default;
};

struct PointF {
  float x = 0, y = 0;
  friend bool operator==(const PointF&, const PointF&) = default;
};

struct SizeF {
  float width = 0, height = 0;
  friend bool operator==(const SizeF&, const SizeF&) = default;
};

struct SizeU {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const SizeU&, const SizeU&) = default;
};

// Two corners, as the drawing calls take them.
struct RectF {
  float left = 0, top = 0, right = 0, bottom = 0;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
  friend bool operator==(const RectF&, const RectF&) = default;
};

struct RoundedRect {
  RectF rect;
  float radius_x = 0, radius_y = 0;
};

struct Ellipse {
  PointF center;
  float radius_x = 0, radius_y = 0;
};

// Row-vector affine transform: x' = x*m11 + y*m21 + dx, y' = x*m12 + y*m22 + dy.
struct Matrix3x2F {
  float m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;

  static Matrix3x2F identity() { return {}; }
  static Matrix3x2F translation(float x, float y) { return {1, 0, 0, 1, x, y}; }
  static Matrix3x2F scale(float sx, float sy, PointF center = {}) {
    return {sx, 0, 0, sy, center.x - sx * center.x, center.y - sy * center.y};
  }
  static Matrix3x2F rotation(float degrees, PointF center = {});
  PointF transform_point(PointF p) const { return {p.x * m11 + p.y * m21 + dx, p.x * m12 + p.y * m22 + dy}; }
  bool is_identity() const { return *this == Matrix3x2F{}; }
  friend bool operator==(const Matrix3x2F&, const Matrix3x2F&) = default;
};
// a then b.
Matrix3x2F operator*(const Matrix3x2F& a, const Matrix3x2F& b);

enum class AntialiasMode : std::uint8_t { PerPrimitive = 0, Aliased = 1 };
enum class InterpolationMode : std::uint8_t { NearestNeighbor = 0, Linear = 1 };

}  // namespace kelvra::platform::gfx
