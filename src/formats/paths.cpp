/*
 * Gives .mdl and .ani paths their extension, leaving a path that already has it.
 */
#include <string>
#include <string_view>

#include "formats/ani.h"
#include "formats/mdl.h"

namespace tess {
namespace {

std::u16string WithExtension(std::u16string_view path, std::u16string_view ext) {
  std::u16string out(path);
  // The length test comes first, since the subtraction would wrap for a shorter path.
  if (out.size() < ext.size() || out.compare(out.size() - ext.size(), ext.size(), ext) != 0)
    out += ext;
  return out;
}

}  // namespace

std::u16string MdlPath(std::u16string_view path) { return WithExtension(path, u".mdl"); }
std::u16string AniPath(std::u16string_view path) { return WithExtension(path, u".ani"); }

}  // namespace tess
