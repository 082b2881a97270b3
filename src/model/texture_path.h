// Where the image file a texture names is found. One rule for every user of texture names:
// the COLLADA import (its warning about missing files), the renderer's loader and the tool.
#pragma once

#include <string>
#include <string_view>

namespace tess {

// The path of the existing regular file that textureName designates, or "" when there is
// none. Names are tried in this order, relative to folder ("" or "." for the current
// directory) unless absolute:
//   1. the name as written;
//   2. as a URI: "file:" with "//" and an empty or "localhost" authority dropped
//      (file:///x, file://localhost/x, file:/x, file:x), %XX escapes decoded, '\' taken as
//      '/'; exporters also write file://..\x for a relative x, so the text after "file://"
//      is tried as a path too;
//   3. the trailing parts of each of those paths, longest first, down to the bare file name,
//      so an exporter's absolute path (C:\Users\...\textures\a.png, /Users/.../a.png) finds
//      the image beside the document or in a folder beside it;
//   4. each of those with its file name compared without regard to ASCII case, as names
//      written on Windows often differ in case from the file.
std::string ResolveTexturePath(std::string_view folder, std::u16string_view textureName);

// %XX escapes decoded, and nothing else (a '+' stays a '+'). A broken escape ("%2", "%zz")
// and %00, which no path can hold, are kept as written.
std::string PercentDecode(std::string_view s);

}  // namespace tess
