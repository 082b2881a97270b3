// Meshes: float sources and primitive groups. Each mesh is read into records (mesh_read.cpp),
// checked and built: accessors honoured, <vertices> inputs applied through the VERTEX index,
// polygons triangulated, strips and fans unrolled, one texture-coordinate set.
#include <algorithm>
#include <climits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "collada/import_context.h"
#include "collada/mesh_records.h"
#include "collada/numbers.h"
#include "collada/triangulate.h"
#include "platform/numbers.h"

namespace tess::collada {
namespace {

const char* KindName(const PrimitiveRecord& p) {
  switch (p.kind) {
    case PrimitiveKind::kTriangles:
      return "triangles";
    case PrimitiveKind::kPolylist:
      return "polylist";
    case PrimitiveKind::kPolygons:
      return "polygons";
    case PrimitiveKind::kTristrips:
      return "tristrips";
    case PrimitiveKind::kTrifans:
      return "trifans";
    default:
      return "lines";
  }
}

// Limits a count to what a reserve call may ask for: a negative one gives 0, a huge one INT_MAX /
// 2. It bounds only the reservation; the vectors still grow past it when more values are pushed.
int ClampToInt(long long n) {
  return static_cast<int>(std::clamp(n, 0LL, static_cast<long long>(INT_MAX / 2)));
}

// A source that no primitive uses is grouped as written: tuples of the accessor's stride when
// that is 2 or 3, padded with zeros up to the count; no elements for any other stride.
void GroupAsWritten(const SourceRecord& s, scene::FloatArray& array) {
  const int stride = s.accessor.strideValue;
  if (stride != 2 && stride != 3) return;
  // Set before the test for an empty source, so an array without values still says how it is
  // grouped.
  array.stride = stride;
  if (s.bounded <= 0) return;
  // Whole tuples only: 10 floats at stride 3 make 3 records of 9 values, and the tenth float is
  // left out.
  const long long records = s.bounded / stride;
  array.values.reserve(static_cast<size_t>(records * stride));
  for (long long r = 0; r < records; ++r) {
    for (int k = 0; k < stride; ++k) {
      size_t at = static_cast<size_t>(r * stride + k);
      array.values.push_back(at < s.values.size() ? s.values[at] : 0.0f);
    }
  }
}

// Where the accessor's elements lie in a source's floats, for a use of `width` floats.
struct Layout {
  // stride and offset count floats, the other two count whole tuples: available is what the floats
  // can hold, tuples is how many of them are read, so tuples never exceeds available.
  long long stride = 1, offset = 0, tuples = 0, available = 0;
};

// Shared by CheckAccessor, CheckInputs and BuildTuples, so that the warnings, the index ranges and
// the built array agree on one reading. With 24 floats, offset 3, stride 3 and count 10, available
// is (24 - 3) / 3 = 7 and tuples is min(10, 7) = 7.
Layout LayoutOf(const SourceRecord& s, int width) {
  const AccessorRecord& a = s.accessor;
  Layout l;
  // A missing or non-positive stride falls back to the number of params, then to 1 for an accessor
  // that has none, and to the width of the use when there is no accessor at all. The result must
  // stay above 0, because available is divided by it.
  if (a.stride && *a.stride > 0)
    l.stride = *a.stride;
  else
    l.stride = a.params > 0 ? a.params : (a.element ? 1 : width);
  l.offset = a.offset && *a.offset > 0 ? *a.offset : 0;
  const long long length = std::max(s.bounded, 0LL);
  l.available = length > l.offset ? (length - l.offset) / l.stride : 0;
  // A missing or negative count means all the tuples that fit; a count of 0 is kept and gives an
  // empty array.
  l.tuples = a.count && *a.count >= 0 ? std::min(*a.count, l.available) : l.available;
  return l;
}

// Tuples of `width` floats from the accessor's named params, in their order (all places
// when it names none): s and t of texture coordinates, red, green, blue and alpha (1 when
// not given) of colours.
void BuildTuples(const SourceRecord& s, int width, scene::FloatArray& array) {
  const Layout l = LayoutOf(s, width);
  // Float positions inside one tuple, -1 for a value the source does not give. Four are enough
  // because the widths in use are 2 for texture coordinates, 3 for positions and normals and 4 for
  // colours.
  long long places[4];
  const AccessorRecord& a = s.accessor;
  for (int k = 0; k < width; ++k) {
    if (a.params == 0)
      places[k] = k;
    else
      places[k] = k < static_cast<int>(a.named.size()) ? a.named[static_cast<size_t>(k)] : -1;
    // A place at or past the stride would read from the next tuple, so it counts as not given.
    // With no params, stride 2 and width 3, the places are 0, 1 and -1, and the third value
    // becomes 0.
    if (places[k] >= l.stride) places[k] = -1;
  }
  array.stride = width;
  array.values.reserve(static_cast<size_t>(ClampToInt(l.tuples)) * static_cast<size_t>(width));
  for (long long t = 0; t < l.tuples; ++t) {
    for (int k = 0; k < width; ++k) {
      float value = width == 4 && k == 3 ? 1.0f : 0.0f;
      if (places[k] >= 0) {
        size_t at = static_cast<size_t>(l.offset + t * l.stride + places[k]);
        if (at < s.values.size()) value = s.values[at];
      }
      array.values.push_back(value);
    }
  }
}

// How one float array is built.
struct ArrayPlan {
  int source;
  int width;  // floats a tuple, or 0: grouped as written (GroupAsWritten)
  std::string name;
};

// One attribute of a corner: its array and where its index stands among a corner's values.
struct Channel {
  std::string array;
  // -1 while the channel is not used. Channels may share an offset, as those filled from
  // <vertices> do with VERTEX.
  long long offset = -1;
  long long tuples = 0;
  bool Used() const { return offset >= 0; }
};

// What CheckInputs and CheckIndices decide for one primitive group and BuildPrimitive carries out.
// CheckInputs must come first, since the corner counts are divided by the stride it sets; that
// stride is at least 1.
struct PrimitivePlan {
  long long stride = 1;
  Channel vertex, normal, texcoord, color;
  bool drawn = false;
  bool asTriangles = false;  // a polylist without vcount
  long long triangles = 0;   // what the build will make, for reserving
};

// primitives runs parallel to the primitives of the mesh record, skipped kinds included.
// positionSource is -1 when the positions are not known; a VERTEX input that names <vertices> then
// matches no source, and its group is not drawn.
struct MeshPlan {
  int positionSource = -1;
  std::vector<ArrayPlan> arrays;
  std::vector<PrimitivePlan> primitives;
};

// Works in two passes a mesh: Check settles arrays, channels and triangle counts in a MeshPlan and
// warns about the input, then Build makes the scene mesh from that plan. The lookup tables and
// scratch vectors are members reused from mesh to mesh, so both passes of one mesh must finish
// before the next begins.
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
             DiagCode::kGeometrySkipped);
        continue;
      }
      scene::Mesh g;
      SetText(g.id, geometry.AttributeOr("id"));
      MeshRecord r;
      ReadMesh(c_, geometry, mesh, r);
      MeshPlan plan;
      Check(r, plan);
      Build(r, plan, g);
      scene_.meshes.push_back(std::move(g));
    }
  }

 private:
  std::string Where(const MeshRecord& r) const { return Describe(r.geometry, "geometry"); }

  void WarnBoundedCount(const SourceRecord& s, DiagCode kind = DiagCode::kNone) {
    if (s.bounded != s.count)
      Warn(s.floats,
           "float_array " + Quote(s.floats.AttributeOr("id")) + ": count " +
               std::to_string(s.count) + " is more than its text holds; read as " +
               std::to_string(s.bounded),
           kind);
  }

  // ---- Check.

  // The array that gives `width` floats a tuple from a source, planned on first use. The
  // position source at width 3 is the positions array itself, named by <vertices>; a source
  // used at two widths gets a second array whose name cannot clash with a document id.
  std::string PlanArray(const MeshRecord& r, MeshPlan& plan, int source, int width) {
    // Not entered in planned_, because Check puts this array into the plan itself before it looks
    // at any primitive.
    if (source == plan.positionSource && width == 3) return std::string(r.verticesId);
    // Widths stay below 8, so the key is unique: source 5 at width 3 gives 43. A repeated pair
    // returns the name planned before, so inputs that share a source and a width share one array.
    auto [it, added] = planned_.try_emplace(static_cast<long long>(source) * 8 + width);
    if (!added) return plan.arrays[it->second].name;
    it->second = plan.arrays.size();
    std::string name(r.sources[static_cast<size_t>(source)].id);
    // The first array of a source takes its plain id, a later one gets a suffix: a source "c" used
    // for normals and then for colours gives "c" and "c#rgba".
    if (!namedSources_.insert(source).second)
      name += width == 2 ? "#st" : width == 3 ? "#xyz" : "#rgba";
    plan.arrays.push_back({source, width, name});
    return name;
  }

  // The source an input names: -1 for none. A name of the <vertices> element stands for the
  // position source.
  int SourceOf(const MeshRecord& r, const MeshPlan& plan, std::optional<std::string_view> ref) {
    if (!ref) return -1;
    // Tested before sourceIndex_, so an id that <vertices> shares with a source means the
    // <vertices>.
    if (r.vertices && *ref == r.verticesId) return plan.positionSource;
    auto it = sourceIndex_.find(*ref);
    return it == sourceIndex_.end() ? -1 : it->second;
  }

  void Check(const MeshRecord& r, MeshPlan& plan) {
    sourceIndex_.clear();
    planned_.clear();
    namedSources_.clear();
    // emplace keeps the entry it finds, so among sources with the same id the first is the one
    // that references reach.
    for (size_t i = 0; i < r.sources.size(); ++i)
      sourceIndex_.emplace(r.sources[i].id, static_cast<int>(i));

    const InputRecord* position = nullptr;
    for (const InputRecord& in : r.vertexInputs)
      if (in.semantic == "POSITION") {
        position = &in;
        break;
      }
    // Without a POSITION semantic the first input of <vertices> is taken for the positions,
    // whatever its semantic.
    if (!position && !r.vertexInputs.empty()) position = &r.vertexInputs[0];
    if (!r.vertices || !position) {
      Warn(r.geometry, Where(r) + " has no vertices input: its positions are not known",
           DiagCode::kGeometryWithoutPositions);
    } else if (position->source) {
      auto it = sourceIndex_.find(*position->source);
      if (it != sourceIndex_.end()) plan.positionSource = it->second;
    }
    // Planned even when no primitive uses it, so that the mesh keeps its positions and Build can
    // set vertexCount.
    if (plan.positionSource >= 0)
      plan.arrays.push_back({plan.positionSource, 3, std::string(r.verticesId)});
    else if (position)
      Warn(position->element,
           Where(r) + ": POSITION input source " + Quote(position->source.value_or("")) +
               " matches no source of the mesh",
           DiagCode::kReferenceMatchesNothing);

    for (const PrimitiveRecord& p : r.primitives) {
      // Added before the kLines test: Build looks plans up by the index of the primitive, so a
      // skipped one needs its entry too.
      PrimitivePlan& pp = plan.primitives.emplace_back();
      if (p.kind == PrimitiveKind::kLines) {
        Warn(p.element,
             Where(r) + ": <" + std::string(p.element.Name()) + "> primitives are not read",
             DiagCode::kPrimitivesSkipped);
        continue;
      }
      CheckInputs(r, plan, p, position, pp);
      CheckIndices(r, p, pp);
    }

    // Arrays in the order of their sources; a source that nothing uses is grouped as written.
    std::vector<std::vector<size_t>> bySource(r.sources.size());
    // Keeps the planning order within one source and puts its arrays side by side, which the loop
    // below relies on to check each source once. A position source that also serves texture
    // coordinates gives its positions first, then its pairs.
    for (size_t i = 0; i < plan.arrays.size(); ++i)
      bySource[static_cast<size_t>(plan.arrays[i].source)].push_back(i);
    std::vector<ArrayPlan> ordered;
    for (size_t s = 0; s < r.sources.size(); ++s) {
      for (size_t i : bySource[s]) ordered.push_back(std::move(plan.arrays[i]));
      if (bySource[s].empty())
        ordered.push_back({static_cast<int>(s), 0, std::string(r.sources[s].id)});
    }
    // From here the places stored in planned_ no longer fit plan.arrays, so PlanArray must not be
    // called again for this mesh.
    plan.arrays = std::move(ordered);
    for (size_t i = 0; i < plan.arrays.size(); ++i) {
      const ArrayPlan& a = plan.arrays[i];
      // A source with several arrays is checked once, at the width of its first one.
      if (i > 0 && plan.arrays[i - 1].source == a.source) continue;
      const SourceRecord& s = r.sources[static_cast<size_t>(a.source)];
      WarnBoundedCount(s, DiagCode::kCountBeyondText);
      if (a.width > 0) CheckAccessor(s, a.width);
    }
  }

  // Only warns. It takes its numbers from LayoutOf, as BuildTuples does, so the replacement values
  // named in the messages are those the build works with.
  void CheckAccessor(const SourceRecord& s, int width) {
    const AccessorRecord& a = s.accessor;
    const Layout l = LayoutOf(s, width);
    const std::string where = "source " + Quote(s.id) + ": ";
    if (!a.element) {
      Warn(s.element,
           where + "no accessor; read as " + std::to_string(l.stride) + " values a tuple",
           DiagCode::kAccessorUnusable);
      return;
    }
    if (a.stride && *a.stride <= 0)
      Warn(a.element,
           where + "accessor stride " + std::to_string(*a.stride) + " read as " +
               std::to_string(l.stride),
           DiagCode::kAccessorUnusable);
    if (a.offset && *a.offset < 0)
      Warn(a.element, where + "accessor offset " + std::to_string(*a.offset) + " read as 0",
           DiagCode::kAccessorUnusable);
    if (a.count && *a.count > l.available)
      Warn(a.element,
           where + "accessor count " + std::to_string(*a.count) +
               " is more than its float_array holds; read as " + std::to_string(l.available),
           DiagCode::kAccessorUnusable);
  }

  void CheckInputs(const MeshRecord& r, MeshPlan& plan, const PrimitiveRecord& p,
                   const InputRecord* position, PrimitivePlan& pp) {
    const InputRecord* vertex = nullptr;
    const InputRecord* normal = nullptr;
    std::vector<const InputRecord*> texcoords, colors;
    long long largest = 0;
    for (const InputRecord& in : p.inputs) {
      const bool known = in.semantic == "VERTEX" || in.semantic == "NORMAL" ||
                         in.semantic == "TEXCOORD" || in.semantic == "COLOR";
      if (in.offset < 0) {
        Warn(in.element,
             Where(r) + ": " + std::string(in.semantic) + " input offset " +
                 std::to_string(in.offset) + " is negative: not read",
             DiagCode::kInputsSkipped);
        continue;
      }
      // Taken before the tests of semantic and source, because an input that is not read still has
      // its place in p. VERTEX at 0, NORMAL at 1 and TANGENT at 2 make a stride of 3, though only
      // two channels are read.
      largest = std::max(largest, in.offset);
      if (!known) continue;
      if (SourceOf(r, plan, in.source) < 0) {
        Warn(in.element,
             Where(r) + ": " + std::string(in.semantic) + " input source " +
                 Quote(in.source.value_or("")) + " matches no source of the mesh",
             DiagCode::kReferenceMatchesNothing);
        continue;
      }
      // The first VERTEX and the first NORMAL with a known source win, while texture coordinates
      // and colours are all collected, since the choice among them goes by set number.
      if (in.semantic == "VERTEX" && !vertex) vertex = &in;
      if (in.semantic == "NORMAL" && !normal) normal = &in;
      if (in.semantic == "TEXCOORD") texcoords.push_back(&in);
      if (in.semantic == "COLOR") colors.push_back(&in);
    }
    pp.stride = largest + 1;
    // The list must not be empty, since the result is dereferenced. An input without a set counts
    // as set 0, and of equal sets the first listed wins: sets 2, 0 and 0 give the second input.
    auto lowestSet = [](const std::vector<const InputRecord*>& list) {
      return *std::min_element(list.begin(), list.end(),
                               [](const InputRecord* a, const InputRecord* b) {
                                 return a->set.value_or(0) < b->set.value_or(0);
                               });
    };
    const InputRecord* texcoord = texcoords.empty() ? nullptr : lowestSet(texcoords);
    const InputRecord* color = colors.empty() ? nullptr : lowestSet(colors);
    if (texcoords.size() > 1)
      Warn(texcoord->element,
           Where(r) + ": " + std::to_string(texcoords.size()) + " texture-coordinate sets; set " +
               std::to_string(texcoord->set.value_or(0)) + " (source " +
               Quote(texcoord->source.value_or("")) + ") is drawn, the others are not read",
           DiagCode::kTextureCoordinateSets);

    // Plans the array and fills the channel. The input must name a source that SourceOf finds,
    // because the result is used as an index; inputs that fail this are dropped before they get
    // here.
    auto plan1 = [&](const InputRecord* in, int width, long long offset, Channel& ch) {
      const int source = SourceOf(r, plan, in->source);
      ch.array = PlanArray(r, plan, source, width);
      ch.offset = offset;
      ch.tuples = LayoutOf(r.sources[static_cast<size_t>(source)], width).tuples;
    };
    if (vertex) {
      plan1(vertex, 3, vertex->offset, pp.vertex);
      // Inputs of <vertices> besides the positions go with each corner's VERTEX index.
      if (r.vertices && vertex->source && *vertex->source == r.verticesId) {
        for (const InputRecord& in : r.vertexInputs) {
          if (&in == position) continue;
          if (SourceOf(r, plan, in.source) < 0) {
            Warn(in.element,
                 Where(r) + ": " + std::string(in.semantic) + " input source " +
                     Quote(in.source.value_or("")) + " matches no source of the mesh",
                 DiagCode::kReferenceMatchesNothing);
            continue;
          }
          // An input of the primitive itself goes before one of <vertices> with the same semantic,
          // hence the test of normal; Used() keeps the first of several in <vertices>. The offset
          // is that of VERTEX, so both channels read the same index of a corner.
          if (in.semantic == "NORMAL" && !normal && !pp.normal.Used())
            plan1(&in, 3, vertex->offset, pp.normal);
          if (in.semantic == "TEXCOORD" && !texcoord && !pp.texcoord.Used())
            plan1(&in, 2, vertex->offset, pp.texcoord);
          if (in.semantic == "COLOR" && !color && !pp.color.Used())
            plan1(&in, 4, vertex->offset, pp.color);
        }
      }
    }
    if (normal) plan1(normal, 3, normal->offset, pp.normal);
    if (texcoord) plan1(texcoord, 2, texcoord->offset, pp.texcoord);
    if (color) plan1(color, 4, color->offset, pp.color);

    const bool hasList = p.kind == PrimitiveKind::kTriangles || p.kind == PrimitiveKind::kPolylist
                             ? p.hasP
                             : !p.runs.empty();
    if (!hasList)
      Warn(p.element, Where(r) + ": <" + KindName(p) + "> has no p",
           DiagCode::kIndexListsMalformed);
    // A group that is not drawn still enters the mesh with its material, but BuildPrimitive gives
    // it no indices.
    pp.drawn = vertex != nullptr;
    if (!vertex)
      Warn(p.element, Where(r) + ": <" + KindName(p) + "> has no VERTEX input: not drawn",
           DiagCode::kPrimitivesSkipped);
  }

  void CheckIndices(const MeshRecord& r, const PrimitiveRecord& p, PrimitivePlan& pp) {
    const std::string where = Where(r) + ": <" + KindName(p) + ">";
    // Counts the values left over at the end of each run: 14 values at stride 4 are 3 corners and
    // 2 values too many. The division in cornersOf drops them.
    long long partial = 0;
    for (const IndexRun& run : p.runs)
      partial += static_cast<long long>(run.end - run.begin) % pp.stride;
    if (partial > 0)
      Warn(p.element,
           where + " has " + std::to_string(partial) + " values that make no whole corner of " +
               std::to_string(pp.stride) + ": not read",
           DiagCode::kIndexListsMalformed);
    auto cornersOf = [&](const IndexRun& run) {
      return static_cast<long long>(run.end - run.begin) / pp.stride;
    };

    switch (p.kind) {
      case PrimitiveKind::kPolylist:
        if (p.vcountElement || !p.vcount.empty()) {
          // A vcount element that is present but empty comes here too: it draws no polygon, and
          // the corners in p are reported as unused.
          CheckVcount(p, pp, where, p.runs.empty() ? 0 : cornersOf(p.runs[0]));
          break;
        }
        if (!p.runs.empty() && p.runs[0].end > p.runs[0].begin)
          Warn(p.element, where + " has no vcount: its corners are taken three at a time",
               DiagCode::kIndexListsMalformed);
        // Sends BuildPrimitive into its branch for plain triangles, while the fall through counts
        // the corners in the same way here.
        pp.asTriangles = true;
        [[fallthrough]];
      case PrimitiveKind::kTriangles: {
        const long long corners = p.runs.empty() ? 0 : cornersOf(p.runs[0]);
        if (corners % 3 != 0)
          Warn(p.element,
               where + " has " + std::to_string(corners) +
                   " corners, not a multiple of 3: the last " + std::to_string(corners % 3) +
                   " are not drawn",
               DiagCode::kIndexListsMalformed);
        pp.triangles = corners / 3;
        break;
      }
      case PrimitiveKind::kPolygons: {
        long long small = 0, smallHoles = 0;
        bool drawn = false;
        for (const IndexRun& run : p.runs) {
          const long long n = cornersOf(run);
          if (run.hole) {
            // A hole of a polygon that is drawn adds its corners and a bridge there and back.
            if (n < 3) ++smallHoles;
            // Follows from n - 2 triangles for a ring: n hole corners and the 2 repeated by the
            // bridge lengthen the outline by n + 2. A square with a square hole gives 2 + 6 = 8.
            if (n >= 3 && drawn) pp.triangles += n + 2;
            continue;
          }
          // Kept for the hole runs that follow, so the holes of a polygon that is too small add no
          // triangles.
          drawn = n >= 3;
          if (drawn)
            pp.triangles += n - 2;
          else
            ++small;
        }
        if (small > 0)
          Warn(p.element,
               where + ": " + std::to_string(small) +
                   " polygons have fewer than 3 corners: not drawn",
               DiagCode::kIndexListsMalformed);
        if (smallHoles > 0)
          Warn(p.element,
               where + ": " + std::to_string(smallHoles) +
                   " holes have fewer than 3 corners: left out",
               DiagCode::kIndexListsMalformed);
        break;
      }
      case PrimitiveKind::kTristrips:
      case PrimitiveKind::kTrifans:
        for (const IndexRun& run : p.runs) pp.triangles += std::max(cornersOf(run) - 2, 0LL);
        break;
      default:
        break;
    }
    // Walks every index and yields nothing but warnings, so it is left out when there is no diag_
    // to take them.
    if (diag_ && pp.drawn) CheckRanges(p, pp, where);
  }

  // vcount against the corners of p: counts are never trusted beyond the corners present.
  void CheckVcount(const PrimitiveRecord& p, PrimitivePlan& pp, const std::string& where,
                   long long corners) {
    long long used = 0, negative = 0, small = 0, incomplete = 0;
    for (int n : p.vcount) {
      if (n < 0) {
        ++negative;
        continue;
      }
      // Once a polygon does not fit, every later count that is not negative is incomplete too,
      // even a small one, just as Build stops at the first that does not fit. With vcount 4 3 5
      // and 9 corners, the first two polygons use 7 and make 3 triangles; 5 is more than the 2
      // left, so the last one is dropped.
      if (incomplete > 0 || n > corners - used) {
        ++incomplete;
        continue;
      }
      // Polygons of 1 or 2 corners also use up their corners, or the next polygon would start in
      // the wrong place.
      used += n;
      if (n < 3)
        ++small;
      else
        pp.triangles += n - 2;
    }
    const Element& at = p.vcountElement ? p.vcountElement : p.element;
    if (negative > 0)
      Warn(at, where + ": " + std::to_string(negative) + " vcount values are negative: read as 0",
           DiagCode::kIndexListsMalformed);
    if (small > 0)
      Warn(at,
           where + ": " + std::to_string(small) + " polygons have fewer than 3 corners: not drawn",
           DiagCode::kIndexListsMalformed);
    if (incomplete > 0)
      Warn(at,
           where + ": vcount asks for more corners than p holds (" + std::to_string(corners) +
               "): the last " + std::to_string(incomplete) + " polygons are not drawn",
           DiagCode::kIndexListsMalformed);
    else if (used < corners)
      Warn(at,
           where + ": p holds " + std::to_string(corners) + " corners, vcount uses " +
               std::to_string(used) + ": the rest are not drawn",
           DiagCode::kIndexListsMalformed);
  }

  void CheckRanges(const PrimitiveRecord& p, const PrimitivePlan& pp, const std::string& where) {
    struct Named {
      const Channel& channel;
      const char* what;
    } channels[] = {{pp.vertex, "position"},
                    {pp.normal, "normal"},
                    {pp.texcoord, "texture-coordinate"},
                    {pp.color, "colour"}};
    for (const Named& n : channels) {
      if (!n.channel.Used()) continue;
      long long outside = 0;
      const size_t offset = static_cast<size_t>(n.channel.offset);
      const size_t stride = static_cast<size_t>(pp.stride);
      // base moves on only by strides that fit, so it never passes run.end and the unsigned
      // difference cannot wrap. Each offset is below the stride, so the index read lies inside the
      // run.
      for (const IndexRun& run : p.runs)
        for (size_t base = run.begin; run.end - base >= stride; base += stride) {
          const int v = p.indices[base + offset];
          if (v < 0 || v >= n.channel.tuples) ++outside;
        }
      if (outside > 0)
        Warn(p.element,
             where + ": " + std::to_string(outside) + " " + n.what + " indices lie outside the " +
                 std::to_string(n.channel.tuples) + " entries of " + Quote(n.channel.array),
             DiagCode::kIndicesOutside);
    }
  }

  // ---- Build.

  void Build(const MeshRecord& r, const MeshPlan& plan, scene::Mesh& g) {
    arrays_.clear();
    for (const ArrayPlan& a : plan.arrays) {
      scene::FloatArray array;
      SetText(array.id, a.name);
      const SourceRecord& s = r.sources[static_cast<size_t>(a.source)];
      if (a.width == 0)
        GroupAsWritten(s, array);
      else
        BuildTuples(s, a.width, array);
      if (a.source == plan.positionSource && a.width == 3 && a.name == r.verticesId)
        g.vertexCount = array.Count();
      arrays_.emplace(a.name, g.arrays.size());
      g.arrays.push_back(std::move(array));
    }
    stats_ = {};
    for (size_t i = 0; i < r.primitives.size(); ++i) {
      const PrimitiveRecord& p = r.primitives[i];
      // Skipped kinds leave no group, so a group's place in g.groups can be lower than the index
      // of its primitive; plans are still found by i.
      if (p.kind == PrimitiveKind::kLines) continue;
      scene::TriangleGroup data;
      BuildPrimitive(g, p, plan.primitives[i], data);
      g.groups.push_back(std::move(data));
    }
    WarnStats(r);
  }

  void BuildPrimitive(const scene::Mesh& g, const PrimitiveRecord& p, const PrimitivePlan& pp,
                      scene::TriangleGroup& data) {
    if (p.material) SetText(data.material, *p.material);
    if (!pp.drawn) return;
    SetText(data.vertexId, pp.vertex.array);
    if (pp.normal.Used()) SetText(data.normalId, pp.normal.array);
    if (pp.color.Used()) SetText(data.colorId, pp.color.array);
    if (pp.texcoord.Used()) {
      std::u16string t;
      SetText(t, pp.texcoord.array);
      data.texIds.push_back(std::move(t));
    }

    struct Out {
      std::vector<int>* list;
      size_t offset;
    };
    const Channel* channels[4] = {&pp.vertex, &pp.normal, &pp.texcoord, &pp.color};
    std::vector<int>* lists[4] = {&data.vertexIndices, &data.normalIndices, &data.texIndices,
                                  &data.colorIndices};
    Out outs[4];
    int used = 0;
    for (int k = 0; k < 4; ++k) {
      if (!channels[k]->Used()) continue;
      lists[k]->reserve(static_cast<size_t>(ClampToInt(pp.triangles * 3)));
      outs[used++] = {lists[k], static_cast<size_t>(channels[k]->offset)};
    }
    const std::vector<int>& indices = p.indices;
    // Adds one corner, whose values start at base in p.indices. Each list in use gets one index,
    // so the lists stay equally long and the same place in each belongs to the same corner.
    auto emit = [&](size_t base) {
      for (int k = 0; k < used; ++k) outs[k].list->push_back(indices[base + outs[k].offset]);
    };
    const size_t stride = static_cast<size_t>(pp.stride);
    auto corners = [&](const IndexRun& run) { return (run.end - run.begin) / stride; };

    auto found = arrays_.find(pp.vertex.array);
    const scene::FloatArray* positions =
        found == arrays_.end() ? nullptr : &g.arrays[found->second];
    // Polygon reads positions through this pointer and the two members after it, so they are set
    // before the first polygon of the primitive. The pointer leads into g.arrays, which Build has
    // finished filling by now.
    positions_ = positions && positions->stride == 3 ? positions->values.data() : nullptr;
    positionCount_ = positions_ ? positions->Count() : 0;
    vertexOffset_ = static_cast<size_t>(pp.vertex.offset);

    switch (p.kind) {
      case PrimitiveKind::kTriangles:
      case PrimitiveKind::kPolylist:
        if (p.runs.empty()) break;
        if (p.kind == PrimitiveKind::kTriangles || pp.asTriangles) {
          const IndexRun& run = p.runs[0];
          // Rounds down to whole triangles: 8 corners give 6.
          const size_t n = corners(run) / 3 * 3;
          for (size_t c = 0; c < n; ++c) emit(run.begin + c * stride);
        } else {
          const IndexRun& run = p.runs[0];
          const long long total = static_cast<long long>(corners(run));
          long long at = 0;
          for (int n : p.vcount) {
            if (n <= 0) continue;
            // The same limit as in CheckVcount, which has already counted the polygons from here
            // on as not drawn.
            if (n > total - at) break;
            if (n >= 3) {
              bases_.clear();
              for (long long c = at; c < at + n; ++c)
                bases_.push_back(run.begin + static_cast<size_t>(c) * stride);
              rings_.assign(1, n);
              Polygon(p.indices, emit);
            }
            at += n;
          }
        }
        break;
      case PrimitiveKind::kPolygons:
        for (size_t i = 0; i < p.runs.size(); ++i) {
          if (p.runs[i].hole) continue;
          bases_.clear();
          rings_.clear();
          // Gathers the outer ring at i and the holes right after it, which the outer loop then
          // passes over. Holes under 3 corners are left out, but the outer ring goes in whatever
          // its size, so that rings_[0] is the outer ring when it is tested below.
          for (size_t j = i; j < p.runs.size() && (j == i || p.runs[j].hole); ++j) {
            const size_t n = corners(p.runs[j]);
            if (j > i && n < 3) continue;
            for (size_t c = 0; c < n; ++c) bases_.push_back(p.runs[j].begin + c * stride);
            rings_.push_back(static_cast<int>(n));
          }
          if (rings_[0] >= 3) Polygon(p.indices, emit);
        }
        break;
      case PrimitiveKind::kTristrips:
        for (const IndexRun& run : p.runs)
          for (size_t c = 0; c + 3 <= corners(run); ++c) {
            // Every other triangle of a strip turns the other way; swapping its first two
            // corners keeps the winding of the first, as GL draws strips.
            const size_t a = c % 2 == 0 ? c : c + 1, b = c % 2 == 0 ? c + 1 : c;
            // For c = 0, 1 and 2 this emits corners 0 1 2, then 2 1 3, then 2 3 4.
            emit(run.begin + a * stride);
            emit(run.begin + b * stride);
            emit(run.begin + (c + 2) * stride);
          }
        break;
      case PrimitiveKind::kTrifans:
        for (const IndexRun& run : p.runs)
          for (size_t c = 1; c + 2 <= corners(run); ++c) {
            // All triangles share the first corner of the run: 5 corners give 0 1 2, 0 2 3 and 0 3
            // 4.
            emit(run.begin);
            emit(run.begin + c * stride);
            emit(run.begin + (c + 1) * stride);
          }
        break;
      default:
        break;
    }
  }

  // Triangulates the polygon whose corners start at bases_ (outer ring first, then holes as
  // rings_ counts them) and emits its triangles.
  template <class Emit>
  void Polygon(const std::vector<int>& indices, Emit& emit) {
    const size_t n = bases_.size();
    // A lone triangle goes out as it stands and is not counted in stats_, which covers only what
    // the triangulator has handled.
    if (rings_.size() == 1 && n == 3) {
      for (size_t base : bases_) emit(base);
      return;
    }
    points_.clear();
    if (positions_) {
      for (size_t base : bases_) {
        const int v = indices[base + vertexOffset_];
        // One index outside the positions empties the whole list, so points_ holds either a point
        // for each corner in bases_ or none at all, and its places never shift against the rings.
        if (v < 0 || v >= positionCount_) {
          points_.clear();
          break;
        }
        const float* xyz = positions_ + static_cast<size_t>(v) * 3;
        points_.push_back({xyz[0], xyz[1], xyz[2]});
      }
    }
    triangles_.clear();
    const Triangulator::Method method = triangulator_.Triangulate(points_, rings_, triangles_);
    // The triangulator answers with places in bases_, not with vertex indices. Going back through
    // bases_ lets emit pick up the normal, texture coordinate and colour of the corner as well.
    for (int corner : triangles_) emit(bases_[static_cast<size_t>(corner)]);
    ++stats_.polygons;
    // Measures the outer ring only; the holes are counted apart.
    stats_.largest = std::max(stats_.largest, static_cast<long long>(rings_[0]));
    stats_.holes += static_cast<long long>(rings_.size()) - 1;
    if (method == Triangulator::Method::kFanLarge) ++stats_.fannedLarge;
    if (method == Triangulator::Method::kFanBudget) ++stats_.fannedBudget;
  }

  // Sums up the whole mesh instead of warning for each polygon. Build resets stats_ before the
  // first group, so the counts of one geometry do not run into the next.
  void WarnStats(const MeshRecord& r) {
    if (stats_.polygons > 0)
      Warn(r.geometry,
           Where(r) + ": " + std::to_string(stats_.polygons) + " polygons of up to " +
               std::to_string(stats_.largest) + " corners triangulated" +
               (stats_.holes > 0 ? " (" + std::to_string(stats_.holes) + " holes joined)" : ""),
           DiagCode::kPolygonsTriangulated);
    if (stats_.fannedLarge > 0)
      Warn(r.geometry,
           Where(r) + ": " + std::to_string(stats_.fannedLarge) + " polygons of more than " +
               std::to_string(Triangulator::kMaxEarClipCorners) +
               " corners are split as fans, not by ear clipping: concave ones look wrong",
           DiagCode::kPolygonsFanned);
    if (stats_.fannedBudget > 0)
      Warn(r.geometry,
           Where(r) + ": ear clipping ran out of its step budget; " +
               std::to_string(stats_.fannedBudget) +
               " polygons are split as fans: concave ones look wrong",
           DiagCode::kPolygonsFanned);
  }

  struct Stats {
    long long polygons = 0, largest = 0, holes = 0, fannedLarge = 0, fannedBudget = 0;
  };

  // The keys are views, good only while the ids they were taken from exist; Check empties the
  // table before filling it for another mesh.
  std::unordered_map<std::string_view, int> sourceIndex_;
  std::unordered_map<long long, size_t> planned_;   // source * 8 + width: place in plan.arrays
  std::unordered_set<int> namedSources_;            // sources whose id names an array already
  std::unordered_map<std::string, size_t> arrays_;  // place in the mesh's arrays
  Triangulator triangulator_;
  Stats stats_;
  const float* positions_ = nullptr;
  int positionCount_ = 0;
  size_t vertexOffset_ = 0;
  // Scratch space for the polygon at hand, kept as members so that their memory is reused. The
  // counts in rings_ add up to the size of bases_.
  std::vector<size_t> bases_;
  std::vector<int> rings_, triangles_;
  std::vector<Point3> points_;
};

}  // namespace

void ImportGeometries(Context& c) {
  GeometryImporter(c).Run();
}

}  // namespace tess::collada
