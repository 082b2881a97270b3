/*
 * Writes a whole model as tagged text and reads it back: materials, textures, geometries with
 * their arrays, polygons and weights, then the bone list and the bone trees. The reader dispatches
 * on top-level tags to one method per block and holds finished materials, textures and geometries
 * aside until Finish hands them to the model. Bones are shared objects: the list creates them by
 * name, and later tree blocks look them up and link them, so the list has to come first. The
 * writer emits sections in that order and puts counts before the data they describe, as the reader
 * needs. Saving and loading both test the bone tree's bounds.
 */
#include "formats/mdl.h"

#include "model/bone_walk.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "formats/reading.h"
#include "formats/writing.h"
#include "model/guarded_load.h"
#include "platform/files.h"
#include "platform/lines.h"
#include "platform/numbers.h"

namespace tess {
namespace {

constexpr Separators kTopSeps(" []<>\n");
// Square brackets do not separate here, unlike at the top level, so an id inside a float array or
// polygon block may contain them.
constexpr Separators kBlockSeps(" <>\n");
// The tab is included because the writer indents nested bone blocks with tabs.
constexpr Separators kBoneSeps(" \t<>\n");

// ---------------------------------------------------------------------------------------------
// Writing

void TagText(TextSink& out, std::string_view tag, const TextBuffer& text) {
  out.Put(tag);
  out.Text(text);
  out.Eol();
}

// The tag is passed with its brackets and the number follows directly, so a count of 3 gives
// <CHILD_COUNT>3.
void TagInt(TextSink& out, std::string_view tag, long long value) {
  out.Put(tag);
  out.Int(value, 0);
  out.Eol();
}

// Values separated by single spaces, no space after the last.
void Joined(TextSink& out, const float* values, int n) {
  for (int i = 0; i < n; ++i) {
    out.Fixed6(values[i], i + 1 < n ? ' ' : 0);
  }
  out.Eol();
}

// Room for the big data lines, so a large model is written without repeated regrowth.
size_t EstimateSize(const CModel& model) {
  // The estimate follows the length of the printed numbers. An array of 1000 records of 12 bytes
  // counts as 1000 * 3 * 11 = 33000 bytes.
  size_t bytes = 4096;
  bytes += static_cast<size_t>(model.materials.Count) * 512;
  bytes += static_cast<size_t>(model.textures.Count) * 256;
  bytes += static_cast<size_t>(model.bones.Count) * 700;
  for (int g = 0; g < model.geometries.Count; ++g) {
    const CGeometry* geo = model.Geometry(g);
    bytes += 1024;
    for (int i = 0; i < geo->floatArrays.Count; ++i) {
      const CRecordArray* e = geo->floatArrays.Ptr<CFloatArray>(i)->elements;
      if (e) bytes += static_cast<size_t>(e->Count) * static_cast<size_t>(e->RecordSize() / 4) * 11;
    }
    for (int i = 0; i < geo->polygonData.Count; ++i) {
      const CPolygonData* p = geo->polygonData.Ptr<CPolygonData>(i);
      size_t n = static_cast<size_t>(p->vertexIndices.Count) + p->normalIndices.Count +
                 p->texIndices.Count + p->colorIndices.Count;
      bytes += n * 8 + 512;
    }
    if (geo->weights) bytes += static_cast<size_t>(geo->weightsSize) * kWeightSlots * 2 * 10;
  }
  return bytes;
}

// Stride and count are written before the data because the reader skips a data line that comes
// without them.
void WriteFloatArray(TextSink& out, const CFloatArray& array) {
  out.Line("<FLOAT_ARRAY_BEGIN>");
  TagText(out, "<FLOAT_ARRAY_ID>", array.floatArrayId);
  const CRecordArray* e = array.elements;
  // An array without elements is written as an empty one of one-float records, which reads
  // back as exactly that.
  int stride = e ? e->RecordSize() / 4 : 1;
  int count = e ? e->Count : 0;
  TagInt(out, "<FLOAT_ARRAY_FLOAT_COUNT>", stride);
  TagInt(out, "<FLOAT_ARRAY_COUNT>", count);
  out.Line("<FLOAT_ARRAY>");
  // Values are written for records of 2 to 4 floats, the same strides for which ReadFloatArray
  // keeps values. Other strides get an empty data line.
  if (e && stride >= 2 && stride <= 4) {
    const float* values = reinterpret_cast<const float*>(e->Data());
    const size_t n = static_cast<size_t>(count) * static_cast<size_t>(stride);
    for (size_t k = 0; k < n; ++k) out.Fixed6(values[k], ' ');
  }
  out.Eol();
  out.Line("<FLOAT_ARRAY_END>");
  out.Eol();
}

// The count goes on the tag's line and the values on the next. The reader takes that next line as
// data only when the count is above 0, so an empty list is not confused with what follows.
void WriteIndices(TextSink& out, std::string_view tag, const CRecordArray& list) {
  TagInt(out, tag, list.Count);
  const int32_t* values = reinterpret_cast<const int32_t*>(list.Data());
  for (int i = 0; i < list.Count; ++i) out.Int(values[i], ' ');
  out.Eol();
}

void WritePolygonData(TextSink& out, const CPolygonData& poly) {
  out.Line("<POLYGON_DATA_BEGIN>");
  TagText(out, "<MATERIAL_ID>", poly.materialId);
  TagText(out, "<VERTEX_ID>", poly.vertexId);
  TagText(out, "<NORMAL_ID>", poly.normalId);
  TagText(out, "<COLOR_ID>", poly.colorId);
  WriteIndices(out, "<VERTEX_INDEX_COUNT>", poly.vertexIndices);
  WriteIndices(out, "<NORMAL_INDEX_COUNT>", poly.normalIndices);
  WriteIndices(out, "<COLOR_INDEX_COUNT>", poly.colorIndices);
  WriteIndices(out, "<TEX_INDEX_COUNT>", poly.texIndices);
  TagInt(out, "<TEX_ID_COUNT>", poly.texIds.Count);
  // The ids share one line, separated by spaces, and are read back token by token.
  for (int i = 0; i < poly.texIds.Count; ++i) {
    out.Put(Utf16ToCp932(poly.texIds.At<TextBuffer>(i)->View()));
    out.Char(' ');
  }
  out.Eol();
  out.Line("<POLYGON_DATA_END>");
  out.Eol();
}

void WriteGeometry(TextSink& out, const CGeometry& geo) {
  out.Line("<GEOMETRY_BEGIN>");
  TagText(out, "<GEOMETRY_ID>", geo.geometryId);
  TagInt(out, "<VERTEX_COUNT>", geo.vertexCount);
  out.Line("<BIND_SHAPE_MATRIX>");
  Joined(out, geo.bindShapeMatrix, 16);
  TagInt(out, "<FLOAT_ARRAY_SIZE>", geo.floatArrays.Count);
  for (int i = 0; i < geo.floatArrays.Count; ++i)
    WriteFloatArray(out, *geo.floatArrays.Ptr<CFloatArray>(i));
  out.Eol();
  for (int i = 0; i < geo.polygonData.Count; ++i)
    WritePolygonData(out, *geo.polygonData.Ptr<CPolygonData>(i));
  out.Eol();
  out.Line("/////////////////////////// weights //////////////////////////");
  out.Eol();
  out.Line("<WEIGHTS_BEGIN>");
  // A geometry without weights still gets its weights block, with a size of 0 and an empty data
  // line.
  int rows = geo.weights ? geo.weightsSize : 0;
  TagInt(out, "<WEIGHTS_SIZE>", rows);
  // This tag must follow the size and directly precede the data: on meeting it, the reader uses
  // the size already read and takes the next line as the numbers.
  TagInt(out, "<APPLY_BONE_NUM>", kWeightSlots);
  // The rows run on without line breaks. Each slot is a pair, bone index then weight, so a row
  // gives 2 * kWeightSlots numbers.
  for (int r = 0; r < rows; ++r) {
    for (const CVertexWeight& w : geo.weights[r].slot) {
      out.Fixed6(w.boneIndex, ' ');
      out.Fixed6(w.weight, ' ');
    }
  }
  out.Eol();
  out.Line("<WEIGHTS_END>");
  out.Eol();
  out.Line("<GEOMETRY_END>");
  out.Eol();
}

// Depth 0 gets no tabs and deeper levels get one more than their depth: 2 tabs at depth 1, 3 at
// depth 2.
void Indent(TextSink& out, int depth) {
  for (int i = 0; depth > 0 && i <= depth; ++i) out.Char('\t');
}

// The child count has to come last. The reader starts on the children as soon as it meets that tag
// and does not return to this bone's own fields. The caller passes the count because it can differ
// from the bone's list.
void WriteBoneHead(TextSink& out, const CBone& bone, int depth, int childCount) {
  Indent(out, depth);
  out.Line("<BONE_BEGIN>");
  Indent(out, depth);
  TagText(out, "<BONE_NAME>", bone.boneName);
  Indent(out, depth);
  TagText(out, "<BONE_ID>", bone.boneId);
  Indent(out, depth);
  TagInt(out, "<BONE_TYPE>", bone.boneType);
  Indent(out, depth);
  out.Line("<INV_BIND_MATRIX>");
  Indent(out, depth);
  Joined(out, bone.invBindMatrix, 16);
  Indent(out, depth);
  out.Line("<JOINT_MATRIX>");
  Indent(out, depth);
  Joined(out, bone.jointMatrix, 16);
  Indent(out, depth);
  TagInt(out, "<CHILD_COUNT>", childCount);
}

// Iterative, so a deep tree costs no native stack. Children below the depth bound are left
// out (SaveMdl refuses such trees before it gets here).
void WriteBoneTree(TextSink& out, const CBone* root) {
  // One bone whose block is open: next is the child to write next, count is the number already
  // promised in its heading.
  struct Frame {
    const CBone* bone;
    int next;
    int count;
  };
  std::vector<Frame> stack;
  auto open = [&](const CBone* bone) {
    // Before the push, the stack size equals the new bone's depth. A bone at depth kMaxBoneDepth -
    // 1 gets a count of 0, which keeps heading and children in agreement.
    int depth = static_cast<int>(stack.size());
    int count = depth + 1 < kMaxBoneDepth ? bone->children.Count : 0;
    WriteBoneHead(out, *bone, depth, count);
    stack.push_back({bone, 0, count});
  };
  open(root);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.count) {
      // next is advanced before open is called, because open pushes onto the stack and may move
      // the frames, leaving top dangling.
      const CBone* child = top.bone->children.Ptr<CBone>(top.next++);
      if (child) {
        open(child);
        continue;
      }
      // A null child cannot be written; keep the count honest with an empty block.
      static const CBone kEmpty;
      open(&kEmpty);
      continue;
    }
    // The frame being closed is still on the stack, so its depth is the size less one.
    Indent(out, static_cast<int>(stack.size()) - 1);
    out.Line("<BONE_END>");
    stack.pop_back();
  }
}

size_t TreeLimit(const CModel& model) {
  // Bones are counted once each, however often the tree links them. The cap keeps the cast to int
  // in range, at 33554431 at the most.
  const auto distinct = ConstBoneWalker().Distinct(model.rootBones, model.bones).size();
  return MaxTreeWalk(static_cast<int>(std::min<size_t>(distinct, 0x7fffffff / 64)));
}

// ---------------------------------------------------------------------------------------------
// Reading

template <class T>
void MoveInto(COwnedList<T>& list, std::vector<std::unique_ptr<T>>& items) {
  // Ownership passes to the list item by item. Clearing the vector afterwards means a second call
  // adds nothing.
  if (items.empty()) return;
  list.Reserve(list.Count + static_cast<int>(items.size()));
  for (auto& item : items) list.Add(std::move(item));
  items.clear();
}

// Finished materials, textures and geometries wait in vectors that own them. Bones are held by
// plain pointers: listed ones go into the model at once, while the others stay in newBones_ until
// Finish either finds them reachable from the model or deletes them.
class MdlReader : public FileReader {
 public:
  MdlReader(CModel& model, std::string_view data, Diagnostics* diag, std::string file)
      : FileReader(data, diag, std::move(file)), model_(model) {}

  LoadResult Run() {
    try {
      ReadTop();
    } catch (const std::bad_alloc&) {
      Refuse("out of memory", LoadCode::kOutOfMemory);
    }
    // Finish also runs after a refusal, since bones in newBones_ have no other owner. It must come
    // before Result because it can refuse the file itself.
    Finish();
    return Result();
  }

 private:
  void ReadTop() {
    std::string_view line, tag, value;
    while (!refused_ && NextLine(line)) {
      // Lines without a tag and tags not named below are passed over, which includes end tags left
      // behind by the block readers.
      if (!TagAndValue(line, kTopSeps, tag, value)) continue;
      if (tag == "MODEL_ID") {
        std::string_view next;
        if (NextLine(next)) AssignText(model_.modelId, FirstToken(next));
      } else if (tag == "MATERIAL_BEGIN") {
        ReadMaterial();
      } else if (tag == "TEXTURE_BEGIN") {
        ReadTexture();
      } else if (tag == "GEOMETRY_BEGIN") {
        ReadGeometry();
      } else if (tag == "BONE_ARRAY") {
        ReadBoneList();
      } else if (tag == "BONE") {
        // The returned bone is not needed: StartBone has already put a root in roots_, so a root
        // whose block is cut off stays in the model with the children that were complete.
        ReadBone(nullptr, 0);
      }
    }
  }

  // The material is kept only when its end tag is reached. On the other ways out, the local
  // pointer destroys it.
  void ReadMaterial() {
    int start = LineNumber();
    if (!Charge(sizeof(CMaterial))) return;
    auto m = std::make_unique<CMaterial>();
    std::string_view line, tag, value, data;
    while (!refused_ && NextLine(line)) {
      if (!TagAndValue(line, kTopSeps, tag, value)) continue;
      if (tag == "MATERIAL_NAME") {
        AssignText(m->materialName, value);
      } else if (tag == "TEXTURE_NAME") {
        AssignText(m->textureName, value);
      } else if (tag == "DIFFUSE" || tag == "AMBIENT" || tag == "SPECULAR" || tag == "EMMITION") {
        // The four colour values stand on the line after the tag. The last case is EMMITION, a
        // spelling that must stay equal to the one WriteMdl uses.
        float* colour = tag == "DIFFUSE"    ? m->diffuse
                        : tag == "AMBIENT"  ? m->ambient
                        : tag == "SPECULAR" ? m->specular
                                            : m->emission;
        if (!NextLine(data)) break;
        ReadFloats(data, colour, 4);
      } else if (tag == "MATERIAL_END") {
        materials_.push_back(std::move(m));
        return;
      }
    }
    Unclosed("MATERIAL_BEGIN", start);
  }

  // Works like ReadMaterial: the end tag decides whether the texture is kept, and start gives the
  // line for the warning.
  void ReadTexture() {
    int start = LineNumber();
    if (!Charge(sizeof(CTexture))) return;
    auto t = std::make_unique<CTexture>();
    std::string_view line, tag, value;
    while (!refused_ && NextLine(line)) {
      if (!TagAndValue(line, kTopSeps, tag, value)) continue;
      if (tag == "TEXTURE_ID") {
        AssignText(t->textureId, value);
      } else if (tag == "TEXTURE_NAME") {
        AssignText(t->textureName, value);
      } else if (tag == "TEXTURE_END") {
        textures_.push_back(std::move(t));
        return;
      }
    }
    Unclosed("TEXTURE_BEGIN", start);
  }

  void ReadGeometry() {
    int start = LineNumber();
    if (!Charge(sizeof(CGeometry))) return;
    auto geo = std::make_unique<CGeometry>();
    // Sub-blocks collect here first, so each list of the geometry is reserved once at its final
    // size.
    std::vector<std::unique_ptr<CFloatArray>> arrays;
    std::vector<std::unique_ptr<CPolygonData>> polys;
    std::string_view line, tag, value, data;
    bool closed = false;
    while (!refused_ && NextLine(line)) {
      if (!TagAndValue(line, kTopSeps, tag, value)) continue;
      if (tag == "GEOMETRY_ID") {
        AssignText(geo->geometryId, value);
      } else if (tag == "VERTEX_COUNT") {
        geo->vertexCount = ParseInt(value);
      } else if (tag == "BIND_SHAPE_MATRIX") {
        if (!NextLine(data)) break;
        ReadFloats(data, geo->bindShapeMatrix, 16);
      } else if (tag == "FLOAT_ARRAY_BEGIN") {
        // A null result means the sub-block was cut off or refused. The loop then ends by itself,
        // as no line is left or refused_ is set.
        if (auto a = ReadFloatArray()) arrays.push_back(std::move(a));
      } else if (tag == "POLYGON_DATA_BEGIN") {
        if (auto p = ReadPolygonData()) polys.push_back(std::move(p));
      } else if (tag == "WEIGHTS_BEGIN") {
        ReadWeights(*geo);
      } else if (tag == "GEOMETRY_END") {
        closed = true;
        break;
      }
    }
    MoveInto(geo->floatArrays, arrays);
    MoveInto(geo->polygonData, polys);
    if (closed)
      geometries_.push_back(std::move(geo));
    else
      Unclosed("GEOMETRY_BEGIN", start);
  }

  std::unique_ptr<CFloatArray> ReadFloatArray() {
    int start = LineNumber();
    if (!Charge(sizeof(CFloatArray))) return nullptr;
    auto array = std::make_unique<CFloatArray>();
    // -1 marks a value not seen yet, and a negative number in the file is treated the same way.
    int stride = -1, count = -1;
    std::string_view line, tag, value, data;
    while (!refused_ && NextLine(line)) {
      if (!TagAndValue(line, kBlockSeps, tag, value)) continue;
      if (tag == "FLOAT_ARRAY_ID") {
        AssignText(array->floatArrayId, value);
      } else if (tag == "FLOAT_ARRAY_FLOAT_COUNT") {
        stride = ParseInt(value);
      } else if (tag == "FLOAT_ARRAY_COUNT") {
        count = ParseInt(value);
      } else if (tag == "FLOAT_ARRAY") {
        if (stride < 0 || count < 0) {
          Warn(DiagCode::kRecordIgnored,
               "<FLOAT_ARRAY> before its stride and count; its data line is skipped");
          if (!NextLine(data)) break;
          continue;
        }
        // Records of 2 to 4 floats keep their values. With another stride the array becomes an
        // empty one of one-float records, and its data line is skipped.
        bool tuples = stride >= 2 && stride <= 4;
        delete array->elements;
        // Cleared between delete and new, so that a failed allocation does not leave the array
        // pointing at freed memory.
        array->elements = nullptr;
        array->elements = new CRecordArray(tuples ? stride * 4 : 4);
        // Multiplied in 64 bits: a stride of 4 with a count of 2000000000 gives 8000000000, which
        // 32 bits cannot hold.
        uint64_t values = static_cast<uint64_t>(stride) * static_cast<uint64_t>(count);
        if (values == 0) continue;
        if (!NextLine(data)) break;
        if (!tuples) continue;
        // The claimed number of values is weighed against the length of the line before FillTuples
        // reserves room for count records.
        if (!Grant(values, data.size(), "<FLOAT_ARRAY_COUNT>")) return nullptr;
        FillTuples(*array->elements, data, stride, count);
      } else if (tag == "FLOAT_ARRAY_END") {
        return array;
      }
    }
    Unclosed("FLOAT_ARRAY_BEGIN", start);
    return nullptr;
  }

  static void FillTuples(CRecordArray& elements, std::string_view data, int stride, int count) {
    elements.Reserve(count);
    Tokenizer tokens(data, kDataSeps);
    std::string_view token;
    bool more = true;
    float tuple[4];
    for (int k = 0; k < count; ++k) {
      for (int j = 0; j < stride; ++j) {
        more = more && tokens.Next(token);
        tuple[j] = more ? ParseFloat(token) : 0.0f;
      }
      elements.Append(tuple);
    }
  }

  std::unique_ptr<CPolygonData> ReadPolygonData() {
    int start = LineNumber();
    if (!Charge(sizeof(CPolygonData))) return nullptr;
    auto poly = std::make_unique<CPolygonData>();
    std::string_view line, tag, value, data;
    while (!refused_ && NextLine(line)) {
      if (!TagAndValue(line, kBlockSeps, tag, value)) continue;
      // Reset for each line. A tag that announces an index list sets it, and the shared step at
      // the end of the loop reads the data line into that list.
      CRecordArray* indices = nullptr;
      if (tag == "MATERIAL_ID") {
        AssignText(poly->materialId, value);
      } else if (tag == "VERTEX_ID") {
        AssignText(poly->vertexId, value);
      } else if (tag == "NORMAL_ID") {
        AssignText(poly->normalId, value);
      } else if (tag == "COLOR_ID") {
        AssignText(poly->colorId, value);
      } else if (tag == "VERTEX_INDEX_COUNT") {
        indices = &poly->vertexIndices;
      } else if (tag == "NORMAL_INDEX_COUNT") {
        indices = &poly->normalIndices;
      } else if (tag == "COLOR_INDEX_COUNT") {
        indices = &poly->colorIndices;
      } else if (tag == "TEX_INDEX_COUNT") {
        indices = &poly->texIndices;
      } else if (tag == "TEX_ID_COUNT") {
        // With a count of 0 or less no data line is taken. Otherwise the tokens found decide how
        // many ids are stored, not the count.
        if (ParseInt(value) <= 0) continue;
        if (!NextLine(data)) break;
        size_t n = CountTokens(data);
        if (!Charge(n * sizeof(TextBuffer))) return nullptr;
        poly->texIds.Reserve(poly->texIds.Count + static_cast<int>(n));
        Tokenizer tokens(data, kDataSeps);
        std::string_view token;
        TextBuffer text;
        while (tokens.Next(token)) {
          AssignText(text, token);
          poly->texIds.Append(&text);
        }
      } else if (tag == "POLYGON_DATA_END") {
        return poly;
      }
      if (indices && ParseInt(value) > 0) {
        // The values taken are the tokens present, whatever the count said.
        if (!NextLine(data)) break;
        ReadInts(data, *indices);
      }
    }
    Unclosed("POLYGON_DATA_BEGIN", start);
    return nullptr;
  }

  // Values are appended, so a tag repeated within one block extends its list.
  static void ReadInts(std::string_view data, CRecordArray& list) {
    size_t n = CountTokens(data);
    if (n == 0) return;
    list.Reserve(list.Count + static_cast<int>(n));
    Tokenizer tokens(data, kDataSeps);
    std::string_view token;
    while (tokens.Next(token)) {
      int32_t v = ParseInt(token);
      list.Append(&v);
    }
  }

  // The size must have been read when APPLY_BONE_NUM arrives, since that tag triggers the reading
  // of the numbers. If either value is 0 or less, the geometry gets no weights from it.
  void ReadWeights(CGeometry& geo) {
    int start = LineNumber();
    int size = 0;
    std::string_view line, tag, value, data;
    while (!refused_ && NextLine(line)) {
      if (!TagAndValue(line, kBlockSeps, tag, value)) continue;
      if (tag == "WEIGHTS_SIZE") {
        size = ParseInt(value);
      } else if (tag == "APPLY_BONE_NUM") {
        int perRow = ParseInt(value);
        if (size <= 0 || perRow <= 0) continue;
        if (perRow != kWeightSlots)
          Warn(DiagCode::kRecordShort, "<APPLY_BONE_NUM> is " + std::to_string(perRow) +
                                           "; rows keep " + std::to_string(kWeightSlots) +
                                           " slots");
        if (!NextLine(data)) break;
        // Slots beyond kWeightSlots are not stored, so they are not demanded of the line either.
        // 100 rows with 2 kept slots need 100 * 2 * 2 = 400 numbers.
        int kept = perRow < kWeightSlots ? perRow : kWeightSlots;
        if (!Grant(static_cast<uint64_t>(size) * 2 * static_cast<uint64_t>(kept), data.size(),
                   "<WEIGHTS_SIZE>"))
          return;
        // This has to precede FillWeights, which writes into the rows and loops up to
        // geo.weightsSize.
        geo.CreateWeights(size);
        FillWeights(geo, data, perRow);
      } else if (tag == "WEIGHTS_END") {
        return;
      }
    }
    Unclosed("WEIGHTS_BEGIN", start);
  }

  static void FillWeights(CGeometry& geo, std::string_view data, int perRow) {
    constexpr float kDrift = 0.00001f;
    const int kept = perRow < kWeightSlots ? perRow : kWeightSlots;
    Tokenizer tokens(data, kDataSeps);
    std::string_view token;
    // Both counters live outside the loops because the fill at the end resumes at the exact slot
    // where the numbers ran out.
    int r = 0, s = 0;
    bool more = true;
    for (; r < geo.weightsSize; ++r) {
      for (s = 0; s < perRow; ++s) {
        if (!tokens.Next(token)) {
          more = false;
          break;
        }
        float bone = ParseFloat(token);
        float weight = 0.0f;
        if (tokens.Next(token))
          weight = ParseFloat(token);
        else
          more = false;
        // Pairs beyond the slots kept are still consumed, otherwise the next row would start in
        // the middle of this one.
        if (s < kWeightSlots) {
          geo.weights[r].slot[s].boneIndex = bone + kDrift;
          geo.weights[r].slot[s].weight = weight;
        }
        if (!more) {
          // This slot already has its index and lacks just the weight. Stepping past it stops the
          // fill below from overwriting the index.
          ++s;
          break;
        }
      }
      if (!more) break;
    }
    if (more) return;
    // Numbers missing from the line read as 0, so their bone index is the drift alone; the
    // slots beyond the file's per-row count stay zero.
    for (; r < geo.weightsSize; ++r, s = 0)
      for (; s < kept; ++s) geo.weights[r].slot[s].boneIndex = kDrift;
  }

  void ReadBoneList() {
    std::string_view data;
    if (!NextLine(data)) return;
    size_t n = CountTokens(data);
    if (n == 0 || !Charge(n * sizeof(CBone))) return;
    model_.bones.Reserve(model_.bones.Count + static_cast<int>(n));
    Tokenizer tokens(data, kDataSeps);
    std::string_view token;
    while (tokens.Next(token)) {
      CBone* bone = new CBone();
      // The bone goes into the model's list straight after its creation, before the text calls
      // that may throw, so it has an owner by then.
      model_.bones.AppendPtr(bone);
      AssignText(bone->boneName, token);
      // emplace keeps the first bone of a name. Later ones with the same name stay in the list,
      // but tree blocks do not find them.
      boneByName_.emplace(std::u16string(bone->boneName.View()), bone);
    }
  }

  // Values read before the block says which bone it fills.
  struct PendingBone {
    // Each flag says whether its value was read. The two matrices are uninitialised until then and
    // must not be copied without checking it.
    bool hasId = false, hasType = false, hasInv = false, hasJoint = false;
    std::string_view id;
    int type = 0;
    float inv[16];
    float joint[16];
  };

  // Finds or creates the bone of a block, then applies what was read before its name. named
  // separates a block with an empty name from one that has no name tag at all.
  CBone* StartBone(std::string_view name, bool named, CBone* parent, const PendingBone& p) {
    TextBuffer text;
    if (named) AssignText(text, name);
    CBone* bone = nullptr;
    if (named) {
      auto it = boneByName_.find(std::u16string(text.View()));
      // A listed bone is reused, so the tree links the same object that the bone list holds.
      if (it != boneByName_.end()) bone = it->second;
    }
    if (!bone) {
      if (!Charge(sizeof(CBone))) return nullptr;
      bone = new CBone();
      // Recorded at once, because until Finish this is the one place that tracks a bone missing
      // from the list.
      newBones_.push_back(bone);
    }
    if (!parent) roots_.push_back(bone);
    // When several blocks name the same bone, the last one read sets its parent.
    bone->parent = parent;
    if (named) bone->boneName = text;
    if (p.hasId) AssignText(bone->boneId, p.id);
    if (p.hasType) bone->boneType = p.type;
    if (p.hasInv) std::copy(p.inv, p.inv + 16, bone->invBindMatrix);
    if (p.hasJoint) std::copy(p.joint, p.joint + 16, bone->jointMatrix);
    return bone;
  }

  // Reads one bone block and its children. Returns the bone, or null when the file ends
  // before the block is complete (such a child is not linked) or the file is refused.
  CBone* ReadBone(CBone* parent, int depth) {
    // The method calls itself for each level, so this bound also limits the native stack. Depths 0
    // to kMaxBoneDepth - 1 are accepted, the same range WriteBoneTree writes.
    if (depth >= kMaxBoneDepth) {
      Refuse("bones nest deeper than " + std::to_string(kMaxBoneDepth) + " levels");
      return nullptr;
    }
    CBone* bone = nullptr;
    PendingBone pending;
    std::string_view line, tag, value, data;
    while (!refused_ && NextLine(line)) {
      if (!TagAndValue(line, kBoneSeps, tag, value)) continue;
      if (tag == "BONE_NAME") {
        // The first name settles which bone the block fills; a later name tag in the same block is
        // ignored.
        if (!bone) bone = StartBone(value, true, parent, pending);
      } else if (tag == "BONE_ID") {
        if (bone) {
          AssignText(bone->boneId, value);
        } else {
          pending.hasId = true;
          pending.id = value;
        }
      } else if (tag == "BONE_TYPE") {
        if (bone) {
          bone->boneType = ParseInt(value);
        } else {
          pending.hasType = true;
          pending.type = ParseInt(value);
        }
      } else if (tag == "INV_BIND_MATRIX" || tag == "JOINT_MATRIX") {
        bool inv = tag == "INV_BIND_MATRIX";
        if (!NextLine(data)) break;
        // Until the bone is known, the matrix goes to the pending copy, and StartBone moves it
        // over.
        float* target = bone ? (inv ? bone->invBindMatrix : bone->jointMatrix)
                             : (inv ? pending.inv : pending.joint);
        ReadFloats(data, target, 16);
        if (!bone) (inv ? pending.hasInv : pending.hasJoint) = true;
      } else if (tag == "CHILD_COUNT") {
        // A block that reaches its child count without a name still needs a bone to hang the
        // children on.
        if (!bone) bone = StartBone({}, false, parent, pending);
        if (!bone) return nullptr;
        int n = ParseInt(value);
        std::vector<CBone*> children;
        bool complete = true;
        // Each call reads one child's block. It passes over BONE_BEGIN as an unknown tag and
        // returns after the child's own count and children, so the child's BONE_END is skipped by
        // whichever loop reads next. Nothing is reserved from n, so an excessive count just ends
        // at the first missing child.
        for (int i = 0; i < n; ++i) {
          CBone* child = ReadBone(bone, depth + 1);
          if (!child) {
            complete = false;
            break;
          }
          children.push_back(child);
        }
        // Children that were complete are linked even if a later one is missing, so a root that
        // was cut off keeps them.
        if (!children.empty()) {
          bone->children.Reserve(bone->children.Count + static_cast<int>(children.size()));
          for (CBone* c : children) bone->children.AppendPtr(c);
        }
        // Null keeps an incomplete bone out of its parent's list; Finish then deletes it if
        // nothing else reaches it.
        return complete ? bone : nullptr;
      }
    }
    return nullptr;
  }

  // Hands every finished record to the model, and frees the bones that no list of the model
  // reaches (children whose blocks ended with the file).
  void Finish() {
    MoveInto(model_.materials, materials_);
    MoveInto(model_.textures, textures_);
    MoveInto(model_.geometries, geometries_);
    // The roots must be in the model before the walk below, which would otherwise count the bones
    // of the trees as unreachable.
    if (!roots_.empty()) {
      model_.rootBones.Reserve(model_.rootBones.Count + static_cast<int>(roots_.size()));
      for (CBone* b : roots_) model_.rootBones.AppendPtr(b);
      roots_.clear();
    }
    const std::vector<const CBone*> distinct =
        ConstBoneWalker().Distinct(model_.rootBones, model_.bones);
    const std::unordered_set<const CBone*> reachable(distinct.begin(), distinct.end());
    std::unordered_set<const CBone*> dropped;
    for (CBone* b : newBones_)
      if (!reachable.count(b)) dropped.insert(b);
    if (!dropped.empty()) {
      // A surviving bone may have a dropped one as parent, for example a listed bone inside a
      // cut-off block. Those pointers are cleared before the deletes so that none is left
      // dangling.
      for (const CBone* b : reachable)
        if (dropped.count(b->parent)) const_cast<CBone*>(b)->parent = nullptr;
      for (const CBone* b : dropped) delete b;
    }
    newBones_.clear();
    // Blocks naming the same bone share one object, so links can form a cycle, or subtrees can be
    // reached along many paths. An earlier refusal is left as it stands.
    if (!refused_ &&
        !TreeWithinBounds(model_.rootBones, MaxTreeWalk(static_cast<int>(reachable.size()))))
      Refuse("the bone tree has a cycle or more than " +
             std::to_string(MaxTreeWalk(static_cast<int>(reachable.size()))) + " paths");
  }

  CModel& model_;
  std::vector<std::unique_ptr<CMaterial>> materials_;
  std::vector<std::unique_ptr<CTexture>> textures_;
  std::vector<std::unique_ptr<CGeometry>> geometries_;
  // Root bones in file order, without ownership. A bone named by two root blocks appears twice.
  std::vector<CBone*> roots_;
  std::vector<CBone*> newBones_;  // bones not from the bone list; the model owns them at the end
  std::unordered_map<std::u16string, CBone*> boneByName_;  // first listed bone of each name
};

}  // namespace

std::string WriteMdl(const CModel& model, std::u16string_view modelId) {
  TextSink out(EstimateSize(model));
  out.Line("[MODEL_ID]");
  out.Line(Utf16ToCp932(TextBuffer(modelId).View()));
  out.Eol();

  out.Line("/////////////////////////// material //////////////////////////");
  out.Eol();
  for (int i = 0; i < model.materials.Count; ++i) {
    const CMaterial& m = *model.Material(i);
    out.Line("<MATERIAL_BEGIN>");
    TagText(out, "<MATERIAL_NAME>", m.materialName);
    TagText(out, "<TEXTURE_NAME>", m.textureName);
    out.Line("<DIFFUSE>");
    Joined(out, m.diffuse, 4);
    out.Line("<AMBIENT>");
    Joined(out, m.ambient, 4);
    out.Line("<SPECULAR>");
    Joined(out, m.specular, 4);
    out.Line("<EMMITION>");
    Joined(out, m.emission, 4);
    out.Line("<MATERIAL_END>");
    out.Eol();
  }

  out.Line("/////////////////////////// texture //////////////////////////");
  out.Eol();
  for (int i = 0; i < model.textures.Count; ++i) {
    const CTexture& t = *model.Texture(i);
    out.Line("<TEXTURE_BEGIN>");
    TagText(out, "<TEXTURE_ID>", t.textureId);
    TagText(out, "<TEXTURE_NAME>", t.textureName);
    out.Line("<TEXTURE_END>");
    out.Eol();
  }

  out.Line("/////////////////////////// geometry //////////////////////////");
  out.Eol();
  for (int i = 0; i < model.geometries.Count; ++i) WriteGeometry(out, *model.Geometry(i));

  out.Line("/////////////////////////// bone //////////////////////////");
  out.Eol();
  // The names go on the single line after the tag. This must precede the trees, whose bones are
  // looked up among the names already read.
  out.Line("<BONE_ARRAY>");
  for (int i = 0; i < model.bones.Count; ++i) {
    out.Put(Utf16ToCp932(model.Bone(i)->boneName.View()));
    out.Char(' ');
  }
  out.Eol();
  for (int i = 0; i < model.rootBones.Count; ++i) {
    const CBone* root = model.RootBone(i);
    // Unlike a null child, a null root can be left out, because no count of roots is written.
    if (!root) continue;
    out.Line("<BONE>");
    WriteBoneTree(out, root);
  }
  out.Eol();
  out.Eol();
  return out.Take();
}

bool SaveMdl(const CModel& model, std::u16string_view modelId, std::u16string_view path,
             Diagnostics* diag) {
  std::string file = Utf16ToUtf8(MdlPath(path));
  // Tested before writing because WriteBoneTree writes a shared bone once for each path to it, so
  // a cycle would be unrolled down to the depth bound. Nothing has been written to the file at
  // this point.
  if (!TreeWithinBounds(model.rootBones, TreeLimit(model))) {
    if (diag)
      diag->Error(DiagCode::kRefused, file, 0, "the bone tree has a cycle or is too deep to write");
    return false;
  }
  std::string why;
  if (!WriteFileAtomically(file, WriteMdl(model, modelId), &why)) {
    if (diag) diag->Error(DiagCode::kWriteFailed, file, 0, "cannot write the file: " + why);
    return false;
  }
  return true;
}

LoadResult ReadMdl(CModel& model, std::string_view data, Diagnostics* diag) {
  // The reader fills the model passed in as fresh, not the caller's, as it changes its model while
  // still reading.
  return LoadFresh(model, diag, std::string(), [&](CModel& fresh) {
    return MdlReader(fresh, data, diag, std::string()).Run();
  });
}

LoadResult LoadMdl(CModel& model, std::u16string_view path, Diagnostics* diag) {
  const std::string file = Utf16ToUtf8(path);
  return LoadFresh(model, diag, file, [&](CModel& fresh) -> LoadResult {
    // Holds the file's text for as long as the reader runs, since the reader is given a view of
    // it.
    std::optional<std::string> data;
    if (LoadCode failed = ReadFileFor(file, diag, data); failed != LoadCode::kOk) return failed;
    return MdlReader(fresh, *data, diag, file).Run();
  });
}

}  // namespace tess
