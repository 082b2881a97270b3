// Meshes: float sources and primitive groups.
#include "collada/import_context.h"

#include <algorithm>
#include <vector>

#include "collada/numbers.h"
#include "platform/numbers.h"

namespace tess::collada {
namespace {

class GeometryImporter : Stage {
 public:
  explicit GeometryImporter(Context& c) : Stage(c) {}

  void Run() {
    for (const Element& geometry : doc_.Select("COLLADA/library_geometries/geometry")) {
      Element mesh = geometry.SelectSingle("mesh");
      if (!mesh) {
        Warn(geometry,
             Describe(geometry, "geometry") + " has no mesh (splines and other kinds " +
                 "are not read): skipped",
             "geometry skipped");
        continue;
      }
      auto* g = new CGeometry();
      SetText(g->geometryId, geometry.AttributeOr("id"));
      ImportMesh(geometry, mesh, *g);
      model_.geometries.AppendPtr(g);
    }
  }

  void ImportMesh(const Element& geometry, const Element& mesh, CGeometry& g) {
    Element vertices = mesh.SelectSingle("vertices");
    Element positionInput = vertices.SelectSingle("input");
    std::optional<std::string_view> positionId = Reference(positionInput, "source");
    if (!vertices || !positionInput)
      Warn(geometry,
           Describe(geometry, "geometry") + " has no vertices input: its positions are not known");
    std::string_view verticesId = vertices.AttributeOr("id");

    for (const Element& source : mesh.Select("source")) {
      auto* array = new CFloatArray();
      std::string_view id = source.AttributeOr("id");
      bool isPosition = positionId && id == *positionId;
      SetText(array->floatArrayId, isPosition ? verticesId : id);

      Element floats = source.SelectSingle("float_array");
      long long count = ParseInt(floats.AttributeOr("count"));
      Element accessor = source.SelectSingle("technique_common/accessor");
      int stride = ParseInt(accessor.AttributeOr("stride"));
      std::string_view text = Text(floats);
      std::vector<float>& values = floatValues_;
      values.clear();
      if (count > 0) ReadFloats(text, static_cast<size_t>(count), values);
      long long bounded = BoundedCount(count, text, values.size());
      if (bounded != count)
        Warn(floats, "float_array " + Quote(floats.AttributeOr("id")) + ": count " +
                         std::to_string(count) + " is more than its text holds; read as " +
                         std::to_string(bounded));
      count = bounded;
      if (isPosition)
        g.vertexCount = (count >= 0 && stride > 0) ? static_cast<int>(count / stride) : 0;
      if ((stride == 2 || stride == 3) && count > 0) {
        long long records = count / stride;
        array->elements = new CRecordArray(stride * 4);
        array->elements->Reserve(static_cast<int>(records));
        float tuple[3];
        for (long long r = 0; r < records; ++r) {
          for (int k = 0; k < stride; ++k) {
            size_t at = static_cast<size_t>(r * stride + k);
            tuple[k] = at < values.size() ? values[at] : 0.0f;
          }
          array->elements->Append(tuple);
        }
      } else if (stride == 2 || stride == 3) {
        array->elements = new CRecordArray(stride * 4);
      }
      g.floatArrays.AppendPtr(array);
    }

    std::vector<Element> primitives = mesh.Select("polylist");
    const char* kind = "polylist";
    if (primitives.empty()) {
      primitives = mesh.Select("triangles");
      kind = "triangles";
    } else if (diag_ && mesh.SelectSingle("triangles")) {
      Warn(mesh,
           Describe(geometry, "geometry") +
               " has both polylist and triangles: the triangles are not read",
           "primitives skipped");
    }
    if (diag_) {
      for (const char* other : {"polygons", "tristrips", "trifans", "lines", "linestrips"})
        if (Element e = mesh.SelectSingle(other))
          Warn(e, Describe(geometry, "geometry") + ": <" + other + "> primitives are not read",
               "primitives skipped");
    }
    for (const Element& primitive : primitives) {
      auto* p = new CPolygonData();
      ImportPrimitive(geometry, primitive, kind, g, *p);
      g.polygonData.AppendPtr(p);
    }
  }

  void ImportPrimitive(const Element& geometry, const Element& primitive, const char* kind,
                       const CGeometry& g, CPolygonData& p) {
    enum { kVertex, kNormal, kTexcoord, kColor };
    long long offset[4] = {-1, -1, -1, -1};
    long long largest = 0;
    if (std::optional<std::string_view> material = primitive.Attribute("material"))
      SetText(p.materialId, *material);
    for (const Element& input : primitive.Select("input")) {
      std::string_view semantic = input.AttributeOr("semantic");
      std::optional<std::string_view> source = Reference(input, "source");
      std::string_view id = source.value_or("");
      long long at = ParseInt(input.AttributeOr("offset"));
      int which = -1;
      if (semantic == "VERTEX") {
        SetText(p.vertexId, id);
        which = kVertex;
      } else if (semantic == "NORMAL") {
        SetText(p.normalId, id);
        which = kNormal;
      } else if (semantic == "TEXCOORD") {
        TextBuffer t;
        SetText(t, id);
        p.texIds.Append(&t);
        which = kTexcoord;
      } else if (semantic == "COLOR") {
        SetText(p.colorId, id);
        which = kColor;
      }
      if (which >= 0) offset[which] = at;
      largest = std::max(largest, at);
      if (diag_ && which >= 0 && (!source || !g.FindFloatArray(Utf8ToUtf16(id))))
        Warn(input,
             Describe(geometry, "geometry") + ": " + std::string(semantic) + " input source " +
                 Quote(id) + " matches no source of the mesh",
             "reference matches nothing");
    }
    if (diag_ && !p.materialId.Empty() && !model_.FindMaterial(p.materialId.View()))
      Warn(primitive,
           Describe(geometry, "geometry") + ": material " +
               Quote(Utf16ToUtf8(p.materialId.View())) + " matches no material",
           "reference matches nothing");
    const long long stride = largest + 1;

    Element pElement = primitive.SelectSingle("p");
    if (!pElement) Warn(primitive, Describe(geometry, "geometry") + ": <" + kind + "> has no p");
    std::vector<int>& list = intValues_;
    list.clear();
    ReadInts(Text(pElement), list);
    const long long n = static_cast<long long>(list.size());
    CRecordArray* lists[4] = {&p.vertexIndices, &p.normalIndices, &p.texIndices, &p.colorIndices};
    for (int s = 0; s < 4; ++s)
      if (offset[s] != -1) lists[s]->Reserve(static_cast<int>(n / stride + 1));
    for (long long k = 0; k < n; k += stride) {
      for (int s = 0; s < 4; ++s) {
        if (offset[s] == -1) continue;
        long long at = k + offset[s];
        if (at >= 0 && at < n) lists[s]->AppendValue(list[static_cast<size_t>(at)]);
      }
    }

    if (diag_ && std::string_view(kind) == "polylist") {
      std::vector<int> vcount;
      ReadInts(Text(primitive.SelectSingle("vcount")), vcount);
      size_t other = 0;
      int largestCorners = 0;
      for (int c : vcount)
        if (c != 3) {
          ++other;
          largestCorners = std::max(largestCorners, c);
        }
      if (other)
        Warn(primitive,
             Describe(geometry, "geometry") + ": " + std::to_string(other) +
                 " polygons are not triangles (vcount other than 3, up to " +
                 std::to_string(largestCorners) +
                 " corners); their corners are drawn three at a time and look wrong",
             "polygons not triangles");
    }
  }
  std::vector<float> floatValues_;
  std::vector<int> intValues_;
};

}  // namespace

void ImportGeometries(Context& c) {
  GeometryImporter(c).Run();
}

}  // namespace tess::collada
