// A minimal PNG encoder: 8-bit RGB, every row filtered with "Up", one IDAT chunk, no
// ancillary chunks, so the bytes depend only on the pixels (and on zlib's level 9 output).
#include <zlib.h>

#include <stdexcept>
#include <string>

#include "pavo.h"

namespace pavo {
namespace {

void Put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

void Chunk(std::string& out, const char* type, const std::string& data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  Put32(out,
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

std::string EncodePng(const Image& image) {
  const size_t row = static_cast<size_t>(image.width) * 3;
  std::string raw;
  for (int y = 0; y < image.height; ++y) {
    raw += static_cast<char>(y == 0 ? 0 : 2);
    for (size_t x = 0; x < row; ++x) {
      uint8_t value = image.rgb[y * row + x];
      uint8_t above = y == 0 ? 0 : image.rgb[(y - 1) * row + x];
      raw += static_cast<char>(static_cast<uint8_t>(value - above));
    }
  }
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9) != Z_OK)
    throw std::runtime_error("zlib failed");
  packed.resize(size);

  std::string header;
  Put32(header, static_cast<uint32_t>(image.width));
  Put32(header, static_cast<uint32_t>(image.height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no interlace

  std::string png("\x89PNG\r\n\x1a\n", 8);
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", "");
  return png;
}

}  // namespace pavo
