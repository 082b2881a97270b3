// Number lists of COLLADA texts, read as atof/atoi read their decimal forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tess::xml {
class Document;
}

namespace tess::collada {

// True when the document writes its numbers with a decimal comma ("0,5", as exporters running
// in some locales do): a comma between two digits in the first characters of its geometries'
// float arrays. Such a document's floats are read with decimalComma.
bool DetectDecimalComma(const xml::Document& doc);
// Reads at most limit floats of a number list, each token as atof reads it. With
// decimalComma a comma in a token is its decimal point.
void ReadFloats(std::string_view text, size_t limit, std::vector<float>& out,
                bool decimalComma = false);
// Reads every integer of a number list, each token as atoi reads it.
void ReadInts(std::string_view text, std::vector<int>& out);
// True when the text holds anything but XML white space.
bool HasToken(std::string_view text);
// A count from an attribute sizes work only as far as the text can back it: a value needs
// at least one byte, so a count beyond the text's length (with some slack for short lists
// that are meant to be padded) is cut to the values the text holds.
long long BoundedCount(long long count, std::string_view text, size_t valuesInText);

// A source's id and its float values, as skins and animations look them up.
struct NumberSource {
  std::string id;
  std::vector<float> values;
};
// The first source whose id equals id exactly; null for an absent id or no match.
const NumberSource* FindSource(const std::vector<NumberSource>& table,
                               std::optional<std::string_view> id);

}  // namespace tess::collada
