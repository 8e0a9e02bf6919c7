#pragma once
// PNG bytes made by hand for the image tests: a header that declares any
// size, with an empty data chunk after it.
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvra::test {

inline std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

inline void put_u32(std::string& s, std::uint32_t v) {
  for (int shift : {24, 16, 8, 0}) s += static_cast<char>((v >> shift) & 0xFF);
}

// A PNG whose header declares the size; its pixel data is missing.
inline std::string png_declaring(std::uint32_t w, std::uint32_t h) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string chunk = "IHDR";
  put_u32(chunk, w);
  put_u32(chunk, h);
  chunk += std::string("\x08\x06\x00\x00\x00", 5);
  put_u32(png, 13);
  png += chunk;
  put_u32(png, crc32(chunk));
  // The decoder reads the header once the first data chunk begins.
  const std::string idat = std::string("IDAT") + std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
  put_u32(png, 8);
  png += idat;
  put_u32(png, crc32(idat));
  put_u32(png, 0);
  png += "IEND";
  put_u32(png, crc32("IEND"));
  return png;
}

}  // namespace kelvra::test
