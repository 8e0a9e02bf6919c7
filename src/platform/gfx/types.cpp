/*
 * Prints result codes as fixed-width hex, and builds and chains row-vector transforms; nothing
 * here keeps state.
 */
#include "platform/gfx/types.h"

#include <cmath>
#include <cstdio>

namespace kelvra::platform::gfx {

std::string format_hresult(HResult hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

Matrix3x2F Matrix3x2F::rotation(float degrees, PointF c) {
  const double r = degrees * 3.14159265358979323846 / 180.0;
  const float cs = static_cast<float>(std::cos(r)), sn = static_cast<float>(std::sin(r));
  Matrix3x2F m{cs, sn, -sn, cs, 0, 0};
  // The offset keeps `c` fixed: 90 degrees about (1, 0) gives dx 1, dy -1, so (2, 0) lands on (1,
  // 1).
  m.dx = c.x - (c.x * cs - c.y * sn);
  m.dy = c.y - (c.x * sn + c.y * cs);
  return m;
}

// Order matters, as b also transforms a's offset: translation(1, 0) * scale(2, 2) has dx 2, the
// reverse 1.
Matrix3x2F operator*(const Matrix3x2F& a, const Matrix3x2F& b) {
  return {a.m11 * b.m11 + a.m12 * b.m21,
          a.m11 * b.m12 + a.m12 * b.m22,
          a.m21 * b.m11 + a.m22 * b.m21,
          a.m21 * b.m12 + a.m22 * b.m22,
          a.dx * b.m11 + a.dy * b.m21 + b.dx,
          a.dx * b.m12 + a.dy * b.m22 + b.dy};
}

}  // namespace kelvra::platform::gfx
