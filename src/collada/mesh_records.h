// A <mesh> as written: its sources with their accessors, its <vertices> inputs, and its
// primitive elements in document order with their inputs and index lists. Nothing here is
// resolved or checked; the geometry stage does that from these records.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "collada/import_context.h"

namespace tess::collada {

struct AccessorRecord {
  Element element;
  std::optional<long long> count, offset, stride;  // as written; absent when not written
  int strideValue = 0;                             // the stride attribute read as atoi reads it
  int params = 0;                                  // <param> children
  std::vector<int> named;                          // places of the params that have a name
};

struct SourceRecord {
  Element element, floats;
  std::string_view id;
  long long count = 0;        // the float_array's count attribute
  long long bounded = 0;      // that count, cut to what its text can hold
  std::vector<float> values;  // at most count values
  AccessorRecord accessor;
};

struct InputRecord {
  Element element;
  std::string_view semantic;
  std::optional<std::string_view> source;  // without its first character
  long long offset = 0;                    // the offset attribute read as atoi reads it
  std::optional<long long> set;
};

enum class PrimitiveKind { kTriangles, kPolylist, kPolygons, kTristrips, kTrifans, kLines, kOther };

// A run of one index list of a primitive: a <p> (or <h>, a hole of the <ph> before it).
struct IndexRun {
  size_t begin = 0, end = 0;  // in PrimitiveRecord::indices
  bool hole = false;
};

struct PrimitiveRecord {
  Element element;
  PrimitiveKind kind = PrimitiveKind::kOther;
  std::optional<std::string_view> material;
  std::vector<InputRecord> inputs;
  Element vcountElement;
  std::vector<int> vcount;   // <polylist> only
  std::vector<int> indices;  // every <p> (and <h>) in document order
  std::vector<IndexRun> runs;
  bool hasP = false;  // triangles and polylists: a <p> child
};

struct MeshRecord {
  Element geometry, mesh, vertices;
  std::string_view verticesId;
  std::vector<InputRecord> vertexInputs;
  std::vector<SourceRecord> sources;
  std::vector<PrimitiveRecord> primitives;
};

// Reads a mesh into its records.
void ReadMesh(Context& c, const Element& geometry, const Element& mesh, MeshRecord& out);

}  // namespace tess::collada
