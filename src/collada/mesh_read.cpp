// Reading a <mesh> into plain records: numbers converted, nothing resolved.
#include <cstring>

#include "collada/mesh_records.h"
#include "collada/numbers.h"
#include "platform/numbers.h"

namespace tess::collada {
namespace {

// Turns one <mesh> element into a MeshRecord in a single pass, keeping values as written and
// leaving references unresolved. ReadMesh builds a short-lived MeshReader, whose Read fills in the
// vertex inputs, then the sources, then the primitives in document order. Each primitive's index
// lists go end to end into one array, with runs marking where each list begins and ends.
std::optional<long long> IntAttribute(const Element& e, const char* name) {
  std::optional<std::string_view> v = e.Attribute(name);
  if (!v) return std::nullopt;
  return ParseInt(*v);
}

// Both line forms map to kLines, for which ReadPrimitive keeps no more than the element and its
// kind. kOther makes Read skip the element, so no record is added for it.
PrimitiveKind KindOf(std::string_view name) {
  if (name == "triangles") return PrimitiveKind::kTriangles;
  if (name == "polylist") return PrimitiveKind::kPolylist;
  if (name == "polygons") return PrimitiveKind::kPolygons;
  if (name == "tristrips") return PrimitiveKind::kTristrips;
  if (name == "trifans") return PrimitiveKind::kTrifans;
  if (name == "lines" || name == "linestrips") return PrimitiveKind::kLines;
  return PrimitiveKind::kOther;
}

class MeshReader {
 public:
  explicit MeshReader(Context& c) : c_(c) {}

  void Read(const Element& geometry, const Element& mesh, MeshRecord& r) {
    r.geometry = geometry;
    r.mesh = mesh;
    r.vertices = mesh.SelectSingle("vertices");
    r.verticesId = r.vertices.AttributeOr("id");
    for (const Element& input : r.vertices.Select("input"))
      r.vertexInputs.push_back(ReadInput(input));

    std::vector<Element> sources = mesh.Select("source");
    // Sized once up front, so ReadSource can fill each record in place without the vector
    // reallocating.
    r.sources.resize(sources.size());
    for (size_t i = 0; i < sources.size(); ++i) ReadSource(sources[i], r.sources[i]);

    for (pugi::xml_node n = mesh.Node().first_child(); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element) continue;
      PrimitiveKind kind = KindOf(n.name());
      if (kind == PrimitiveKind::kOther) continue;
      // This reference holds until the next emplace_back, so ReadPrimitive must not add to
      // r.primitives.
      PrimitiveRecord& p = r.primitives.emplace_back();
      p.element = Element(&c_.doc, n);
      p.kind = kind;
      ReadPrimitive(p);
    }
  }

 private:
  InputRecord ReadInput(const Element& e) {
    InputRecord in;
    in.element = e;
    in.semantic = e.AttributeOr("semantic");
    in.source = Reference(e, "source");
    in.offset = ParseInt(e.AttributeOr("offset"));
    in.set = IntAttribute(e, "set");
    return in;
  }

  void ReadSource(const Element& source, SourceRecord& s) {
    s.element = source;
    s.id = source.AttributeOr("id");
    s.floats = source.SelectSingle("float_array");
    s.count = ParseInt(s.floats.AttributeOr("count"));
    AccessorRecord& a = s.accessor;
    a.element = source.SelectSingle("technique_common/accessor");
    a.strideValue = ParseInt(a.element.AttributeOr("stride"));
    a.count = IntAttribute(a.element, "count");
    a.offset = IntAttribute(a.element, "offset");
    a.stride = IntAttribute(a.element, "stride");
    for (pugi::xml_node param : a.element.Node().children("param")) {
      const char* name = param.attribute("name").value();
      // The place is taken before the increment, and unnamed params count too: named, unnamed,
      // named gives named = {0, 2} and params = 3.
      if (*name) a.named.push_back(a.params);
      ++a.params;
    }
    std::string_view text = c_.Text(s.floats);
    // A negative count cast to size_t would become a huge limit, so counts of zero or less read
    // nothing.
    if (s.count > 0) ReadFloats(text, static_cast<size_t>(s.count), s.values, c_.decimalComma);
    // Needs the values already read. With the text "1 2 3", a count of 9 stays 9, within the slack
    // of 64, while a count of 1000 is cut to 3.
    s.bounded = BoundedCount(s.count, text, s.values.size());
  }

  // Appends the numbers of one index list as a run.
  void ReadRun(PrimitiveRecord& p, pugi::xml_node n, bool hole) {
    IndexRun run;
    run.hole = hole;
    const Element list(&c_.doc, n);
    // Runs are half-open: lists of 3 and then 4 indices give [0, 3) and [3, 7). An empty list
    // still gets a run, with begin equal to end.
    run.begin = p.indices.size();
    if (p.indices.empty()) {
      ReadInts(c_.Text(list), p.indices);
    } else {
      // ReadInts reserves for its own text only; many short lists are gathered in a scratch
      // list so that the whole one grows geometrically.
      scratch_.clear();
      ReadInts(c_.Text(list), scratch_);
      p.indices.insert(p.indices.end(), scratch_.begin(), scratch_.end());
    }
    run.end = p.indices.size();
    p.runs.push_back(run);
  }

  void ReadPrimitive(PrimitiveRecord& p) {
    const Element& e = p.element;
    if (p.kind == PrimitiveKind::kLines) return;
    const bool single = p.kind == PrimitiveKind::kTriangles || p.kind == PrimitiveKind::kPolylist;
    p.material = e.Attribute("material");
    for (pugi::xml_node n = e.Node().child("input"); n; n = n.next_sibling("input"))
      p.inputs.push_back(ReadInput(Element(&c_.doc, n)));
    if (single) {
      pugi::xml_node pNode = e.Node().child("p");
      // ReadRun adds a run even without a <p>, so hasP is what tells a missing list from an empty
      // one.
      p.hasP = static_cast<bool>(pNode);
      ReadRun(p, pNode, false);
      if (p.kind == PrimitiveKind::kPolylist) {
        p.vcountElement = Element(&c_.doc, e.Node().child("vcount"));
        ReadInts(c_.Text(p.vcountElement), p.vcount);
      }
      return;
    }
    for (pugi::xml_node n = e.Node().first_child(); n; n = n.next_sibling()) {
      if (std::strcmp(n.name(), "p") == 0) {
        ReadRun(p, n, false);
      } else if (p.kind == PrimitiveKind::kPolygons && std::strcmp(n.name(), "ph") == 0) {
        // The outline's run goes in before its holes, since a hole run belongs to the nearest
        // earlier run that is not a hole.
        ReadRun(p, n.child("p"), false);
        for (pugi::xml_node h = n.child("h"); h; h = h.next_sibling("h")) ReadRun(p, h, true);
      }
    }
  }

  Context& c_;
  // Kept across primitives so that its capacity is reused.
  std::vector<int> scratch_;
};

}  // namespace

// Pass an empty record: vertex inputs and primitives are appended to what out already holds.
void ReadMesh(Context& c, const Element& geometry, const Element& mesh, MeshRecord& out) {
  MeshReader(c).Read(geometry, mesh, out);
}

}  // namespace tess::collada
