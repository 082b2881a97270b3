// PNG encoding: the one PNG writer of the program (pictures, thumbnails, screenshots, images
// written into glTF files).
#pragma once

#include <cstdint>
#include <string>

namespace tess {

// Encodes width x height pixels of `channels` 8-bit values each (1 grey, 2 grey and alpha,
// 3 RGB, 4 RGBA with straight alpha), rows top first, `stride` bytes apart (0: packed).
// False when the picture cannot be encoded.
bool EncodePng(const uint8_t* pixels, int width, int height, int channels, std::string* png,
               int stride = 0);

}  // namespace tess
