/*
 * Converts CSettings to and from lines of the form "key = value" through one table, kKeys, which
 * holds each stored field's name, value type and byte offset. Load cuts the text into lines and
 * pieces, and ApplyLine finds the key in the table and overwrites that field. Write walks the same
 * table in order, and SaveTo hands its text to the file writer. A field without a row in the table
 * is therefore neither read nor written.
 */
#include "app/settings.h"

#include <utility>

#include "platform/files.h"
#include "platform/lines.h"
#include "platform/numbers.h"

namespace tess {
namespace {

// Selects the C++ type behind an offset: float, int or TextBuffer. It must agree with the member's
// declaration, because Field casts without checking.
enum class Kind { kFloat, kInt, kText };
struct Key {
  const char* name;
  Kind kind;
  size_t offset;  // of the field within CSettings
};

template <class T>
T& Field(CSettings& s, size_t offset) {
  return *reinterpret_cast<T*>(reinterpret_cast<char*>(&s) + offset);
}
template <class T>
const T& Field(const CSettings& s, size_t offset) {
  return *reinterpret_cast<const T*>(reinterpret_cast<const char*>(&s) + offset);
}

// The member's name is also its key in the file, so renaming a member makes existing files lose
// that setting.
#define TESS_KEY(name, kind) {#name, kind, offsetof(CSettings, name)}
// In the order Save writes them.
const Key kKeys[] = {
    TESS_KEY(ModelPath, Kind::kText),       TESS_KEY(ExtModel, Kind::kText),
    TESS_KEY(ExtAnim, Kind::kText),         TESS_KEY(ExtDae, Kind::kText),
    TESS_KEY(BKColorA, Kind::kInt),         TESS_KEY(BKColorR, Kind::kInt),
    TESS_KEY(BKColorG, Kind::kInt),         TESS_KEY(BKColorB, Kind::kInt),
    TESS_KEY(TextColorA, Kind::kInt),       TESS_KEY(TextColorR, Kind::kInt),
    TESS_KEY(TextColorG, Kind::kInt),       TESS_KEY(TextColorB, Kind::kInt),
    TESS_KEY(BarColorA, Kind::kInt),        TESS_KEY(BarColorR, Kind::kInt),
    TESS_KEY(BarColorG, Kind::kInt),        TESS_KEY(BarColorB, Kind::kInt),
    TESS_KEY(ViewerBKColorA, Kind::kInt),   TESS_KEY(ViewerBKColorR, Kind::kInt),
    TESS_KEY(ViewerBKColorG, Kind::kInt),   TESS_KEY(ViewerBKColorB, Kind::kInt),
    TESS_KEY(MenuBKColorA, Kind::kInt),     TESS_KEY(MenuBKColorR, Kind::kInt),
    TESS_KEY(MenuBKColorG, Kind::kInt),     TESS_KEY(MenuBKColorB, Kind::kInt),
    TESS_KEY(MenuTextColorA, Kind::kInt),   TESS_KEY(MenuTextColorR, Kind::kInt),
    TESS_KEY(MenuTextColorG, Kind::kInt),   TESS_KEY(MenuTextColorB, Kind::kInt),
    TESS_KEY(LightPosX, Kind::kFloat),      TESS_KEY(LightPosY, Kind::kFloat),
    TESS_KEY(LightPosZ, Kind::kFloat),      TESS_KEY(RotationX, Kind::kFloat),
    TESS_KEY(RotationZ, Kind::kFloat),
};
#undef TESS_KEY
// Catches a row lost or added by accident; it cannot tell whether a row has the right Kind.
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == 33);

// The C library reads a line in pieces of at most 1023 bytes; each piece is a line.
constexpr size_t kPiece = 1023;

void ApplyLine(CSettings& s, std::string_view line) {
  static constexpr Separators kKeySeps(" =");
  static constexpr Separators kValueSeps(" =\n");
  // For "BKColorR = 140" the key is "BKColorR", the rest is " = 140" and the value is "140".
  Tokenizer keys(line, kKeySeps);
  std::string_view key;
  if (!keys.Next(key)) return;
  // The value token starts after the key, with the value's own separators.
  std::string_view rest = line.substr(static_cast<size_t>(key.data() + key.size() - line.data()));
  Tokenizer values(rest, kValueSeps);
  std::string_view value;
  // A known key with no value leaves the field as it was.
  if (!values.Next(value)) return;
  // Names must match exactly, case included. An unknown key falls through without effect, and when
  // a key is repeated the later line wins.
  for (const Key& k : kKeys) {
    if (key != k.name) continue;
    switch (k.kind) {
      case Kind::kFloat:
        Field<float>(s, k.offset) = ParseFloat(value);
        break;
      case Kind::kInt:
        Field<int>(s, k.offset) = ParseInt(value);
        break;
      case Kind::kText:
        Field<TextBuffer>(s, k.offset).Assign(Cp932ToUtf16(value));
        break;
    }
  }
}

}  // namespace

// The numeric defaults sit in the class. Load only overwrites, so a key absent from the file keeps
// its default.
CSettings::CSettings()
    : ModelPath(u"pavo1.43a.dae"), ExtModel(u".mdl"), ExtAnim(u".ani"), ExtDae(u".dae") {}

bool CSettings::Load(std::string_view content) {
  LineReader lines(content);
  std::string_view line;
  while (lines.Next(line)) {
    if (line.empty()) continue;
    // A 2000-byte line is applied as bytes 0 to 1022 and then 1023 to 1999, the second piece being
    // searched for a key of its own.
    for (size_t at = 0; at < line.size(); at += kPiece) ApplyLine(*this, line.substr(at, kPiece));
  }
  // Unrecognised lines are not errors, so a false from LoadFile means only that the file could not
  // be read.
  return true;
}

bool CSettings::LoadFile(const std::string& utf8Path) {
  auto content = ReadWholeFile(utf8Path);
  if (!content) return false;
  return Load(*content);
}

std::string CSettings::Write() const {
  std::string out;
  for (const Key& k : kKeys) {
    out += k.name;
    out += " = ";
    switch (k.kind) {
      case Kind::kFloat:
        AppendFixed6(out, Field<float>(*this, k.offset));
        break;
      case Kind::kInt:
        AppendInt(out, Field<int>(*this, k.offset));
        break;
      case Kind::kText:
        // Text is UTF-16 in memory and code page 932 in the file, the reverse of the conversion in
        // ApplyLine.
        out += Utf16ToCp932(Field<TextBuffer>(*this, k.offset).View());
        break;
    }
    out += "\r\n";
  }
  return out;
}

bool CSettings::SaveTo(const std::string& utf8Path) const {
  return WriteFileAtomically(utf8Path, Write());
}

bool CSettings::Save() const { return SaveTo("config.ini"); }

}  // namespace tess
