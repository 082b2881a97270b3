/*
 * Encodes pixels as a PNG held in a caller's string, using a private copy of stb_image_write built
 * without its file output.
 */
#include "platform/png.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace tess {

bool EncodePng(const uint8_t* pixels, int width, int height, int channels, std::string* png,
               int stride) {
  // Cleared before the checks, so a refused picture leaves no old bytes behind.
  png->clear();
  if (!pixels || width <= 0 || height <= 0 || channels < 1 || channels > 4) return false;
  auto append = [](void* target, void* data, int size) {
    static_cast<std::string*>(target)->append(static_cast<const char*>(data),
                                              static_cast<size_t>(size));
  };
  // Packed rows of 5 RGB pixels lie 15 bytes apart.
  return stbi_write_png_to_func(append, png, width, height, channels, pixels,
                                stride > 0 ? stride : width * channels) != 0;
}

}  // namespace tess
