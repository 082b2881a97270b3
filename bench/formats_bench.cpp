// .mdl write and read speed on a generated skinned model of a million vertices, against
// floors that only convert the numbers of the same file.
//
//   formats_bench                       the benchmarks
//   formats_bench --write-model=PATH    write the generated model's .mdl to PATH
//   formats_bench --load-peak=PATH      LoadMdl PATH and print the peak resident memory
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "formats/mdl.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

// Gives 1,000,000 vertices and 999 x 999 = 998,001 quads, hence 5,988,006 entries in each index
// list.
constexpr int kGrid = 1000;  // kGrid x kGrid vertices
constexpr int kBones = 100;

std::unique_ptr<tess::CModel> MakeModel() {
  auto m = std::make_unique<tess::CModel>();
  m->modelId.Assign(u"bench");
  auto* mat = new tess::CMaterial();
  mat->materialName.Assign(u"skin");
  m->materials.AppendPtr(mat);

  auto* geo = new tess::CGeometry();
  geo->geometryId.Assign(u"grid");
  const int n = kGrid * kGrid;
  geo->vertexCount = n;
  // Hands back the record array while the geometry's list holds its CFloatArray, so the loop below
  // can fill all three arrays side by side and entry y * kGrid + x means the same vertex in each.
  auto addArray = [&](const char16_t* id, int stride) {
    auto* a = new tess::CFloatArray();
    a->floatArrayId.Assign(id);
    a->elements = new tess::CRecordArray(stride * 4);
    a->elements->Reserve(n);
    geo->floatArrays.AppendPtr(a);
    return a->elements;
  };
  tess::CRecordArray* pos = addArray(u"pos", 3);
  tess::CRecordArray* nrm = addArray(u"nrm", 3);
  tess::CRecordArray* uv = addArray(u"uv", 2);
  for (int y = 0; y < kGrid; ++y) {
    for (int x = 0; x < kGrid; ++x) {
      float p[3] = {x * 0.0137f - 6.8f, y * 0.0219f, std::sin(x * 0.01f) * std::cos(y * 0.013f)};
      float q[3] = {0.1f * std::sin(x * 0.02f), 0.98f, 0.1f * std::cos(y * 0.03f)};
      // Dividing by kGrid - 1 makes the coordinates reach exactly 0 and 1 at the borders; the
      // second one runs downwards, from 1 in row 0 to 0 in row 999.
      float t[2] = {x / float(kGrid - 1), 1.0f - y / float(kGrid - 1)};
      pos->Append(p);
      nrm->Append(q);
      uv->Append(t);
    }
  }
  auto* poly = new tess::CPolygonData();
  poly->materialId.Assign(u"skin");
  poly->vertexId.Assign(u"pos");
  poly->normalId.Assign(u"nrm");
  tess::TextBuffer uvId(u"uv");
  poly->texIds.Append(&uvId);
  const int quads = (kGrid - 1) * (kGrid - 1);
  for (tess::CRecordArray* list : {&poly->vertexIndices, &poly->normalIndices, &poly->texIndices})
    list->Reserve(quads * 6);
  // Stops one short in both directions because a quad also needs the next row and column.
  for (int y = 0; y + 1 < kGrid; ++y) {
    for (int x = 0; x + 1 < kGrid; ++x) {
      // The first quad has corners 0, 1, 1000 and 1001 and becomes the triangles 0, 1, 1000 and 1,
      // 1001, 1000. They share the edge from b to c and wind the same way round.
      int32_t a = y * kGrid + x, b = a + 1, c = a + kGrid, d = c + 1;
      for (int32_t v : {a, b, c, b, d, c}) {
        poly->vertexIndices.AppendValue(v);
        poly->normalIndices.AppendValue(v);
        poly->texIndices.AppendValue(v);
      }
    }
  }
  geo->polygonData.AppendPtr(poly);
  geo->CreateWeights(n);
  for (int v = 0; v < n; ++v) {
    // Ten rows share a bone: rows 0 to 9 get bone 0, row 999 gets 999 * 100 / 1000 = 99.
    // Multiplying before dividing matters, as kBones / kGrid alone is 0 in integers.
    int bone = (v / kGrid) * kBones / kGrid;
    float f = (v % kGrid) / float(kGrid);
    // The three weights add up to 1 for any f, because the slopes cancel: f = 0.5 gives 0.625, 0.2
    // and 0.175. Past f = 2/3 the third weight is larger than the second. The modulo wraps the
    // last bones round to bone 0.
    tess::CGeometry::InsertWeight(geo->weights[v], bone, 0.5f + 0.25f * f);
    tess::CGeometry::InsertWeight(geo->weights[v], (bone + 1) % kBones, 0.3f - 0.2f * f);
    tess::CGeometry::InsertWeight(geo->weights[v], (bone + 2) % kBones, 0.2f - 0.05f * f);
  }
  m->geometries.AppendPtr(geo);

  // A spine of ten bones, each with nine side bones.
  tess::CBone* parent = nullptr;
  for (int i = 0; i < kBones; ++i) {
    auto* b = new tess::CBone();
    b->boneName.Assign(tess::Ascii16("bone" + std::to_string(i)));
    b->boneId.Assign(tess::Ascii16("bone" + std::to_string(i) + "_id"));
    b->boneType = 2;
    b->jointMatrix[3] = 0.25f * (i % 10);
    b->invBindMatrix[7] = -0.125f * i;
    m->bones.AppendPtr(b);
    // Bone i is appended before this lookup, and a side bone's spine bone has a lower index, so it
    // is present: bone 13 finds bone 10.
    tess::CBone* spine = i % 10 == 0 ? b : m->Bone(i - i % 10);
    if (i == 0) {
      m->rootBones.AppendPtr(b);
    } else {
      tess::CBone* p = i % 10 == 0 ? parent : spine;
      p->children.AppendPtr(b);
      b->parent = p;
    }
    // Moves on only after b is attached; otherwise a spine bone would become its own parent. Bone
    // 10 thus hangs from bone 0, and bone 20 from bone 10.
    if (i % 10 == 0) parent = b;
  }
  return m;
}

// What the generated model writes; built once.
struct Fixture {
  // Must stay declared before text: members are initialised in declaration order, and text is
  // written from this model.
  std::unique_ptr<tess::CModel> model = MakeModel();
  std::string text = tess::WriteMdl(*model, u"bench");
};
// Built at the first call, not at program start, so the --load-peak path, which does not call it,
// measures memory without the generated model in it.
Fixture& Data() {
  static Fixture f;
  return f;
}

void BM_WriteMdl(benchmark::State& state) {
  Fixture& f = Data();
  for (auto _ : state) {
    std::string text = tess::WriteMdl(*f.model, u"bench");
    benchmark::DoNotOptimize(text.data());
  }
  // All four benchmarks count the bytes of this same text, so their rates can be compared directly
  // with the floors.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.text.size());
}

// Floor: only format every value the file holds with std::to_chars, into one buffer.
void BM_WriteFloor(benchmark::State& state) {
  Fixture& f = Data();
  const tess::CGeometry* geo = f.model->Geometry(0);
  // Allocated and filled before the timed loop, so the floor pays neither for growth nor for first
  // touching the pages.
  std::string buffer(f.text.size() + 4096, '\0');
  for (auto _ : state) {
    char* p = buffer.data();
    char* end = buffer.data() + buffer.size();
    // Writes six decimals and a space at p and moves p on, so 1.5 becomes "1.500000 "; to_chars
    // adds no terminator.
    auto put = [&](double v) {
      p = std::to_chars(p, end, v, std::chars_format::fixed, 6).ptr;
      *p++ = ' ';
    };
    for (int i = 0; i < geo->floatArrays.Count; ++i) {
      const tess::CRecordArray* e = geo->floatArrays.Ptr<tess::CFloatArray>(i)->elements;
      const float* v = reinterpret_cast<const float*>(e->Data());
      // Floats in the array: 3 per record for positions and normals, 2 for texture coordinates.
      size_t count = static_cast<size_t>(e->Count) * (e->RecordSize() / 4);
      for (size_t k = 0; k < count; ++k) put(v[k]);
    }
    const tess::CPolygonData* poly = geo->polygonData.Ptr<tess::CPolygonData>(0);
    for (const tess::CRecordArray* list :
         {&poly->vertexIndices, &poly->normalIndices, &poly->texIndices}) {
      for (int k = 0; k < list->Count; ++k) {
        p = std::to_chars(p, end, *list->At<int32_t>(k)).ptr;
        *p++ = ' ';
      }
    }
    for (int r = 0; r < geo->weightsSize; ++r) {
      for (const tess::CVertexWeight& w : geo->weights[r].slot) {
        // The index goes through put as well and is formatted as a double, so bone 7 costs
        // "7.000000".
        put(w.boneIndex);
        put(w.weight);
      }
    }
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.text.size());
}

void BM_ReadMdl(benchmark::State& state) {
  Fixture& f = Data();
  for (auto _ : state) {
    tess::CModel m;
    bool ok = tess::ReadMdl(m, f.text).ok();
    // The geometry count is checked too, so a read that reports success with an empty model is not
    // timed as a good one.
    if (!ok || m.geometries.Count != 1) state.SkipWithError("the model did not read back");
    benchmark::DoNotOptimize(m.geometries.Count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.text.size());
}

// Floor: only split the same text at white space and convert every number token with
// std::from_chars (integers as int, the rest as double).
void BM_ReadFloor(benchmark::State& state) {
  Fixture& f = Data();
  const char* begin = f.text.data();
  const char* end = begin + f.text.size();
  for (auto _ : state) {
    double sum = 0;
    const char* p = begin;
    while (p < end) {
      while (p < end && (*p == ' ' || *p == '\r' || *p == '\n' || *p == '\t')) ++p;
      const char* start = p;
      bool point = false;
      while (p < end && *p != ' ' && *p != '\r' && *p != '\n' && *p != '\t') point |= *p++ == '.';
      // Words such as keywords and names are passed over, as is the empty token left when the text
      // ends in white space; p has already moved past them, so the loop still advances.
      if (start == p || !((*start >= '0' && *start <= '9') || *start == '-')) continue;
      if (point) {
        // Starts at 0 because from_chars leaves v untouched when nothing converts.
        double v = 0;
        std::from_chars(start, p, v);
        sum += v;
      } else {
        int v = 0;
        std::from_chars(start, p, v);
        sum += v;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * f.text.size());
}

BENCHMARK(BM_WriteMdl)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteFloor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadMdl)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

// The high-water mark of the whole process, in KiB on Linux; it never falls, so a reading taken
// before a load is a baseline and not a current size.
long PeakKb() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  // The program's own options are handled before the benchmark library sees the arguments, and the
  // first match ends the process.
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--write-model=", 14) == 0) {
      // 14 is the length of the prefix, as 12 is below; a changed option name needs both its
      // numbers changed.
      const std::string path = argv[i] + 14;
      return tess::WriteFileAtomically(path, Data().text) ? 0 : 1;
    }
    if (std::strncmp(argv[i], "--load-peak=", 12) == 0) {
      const std::string path = argv[i] + 12;
      long before = PeakKb();
      tess::CModel m;
      if (!tess::LoadMdl(m, tess::Utf8ToUtf16(path))) return 1;
      auto size = std::filesystem::file_size(path);
      // The ratio divides the whole process peak by the file size, including what was resident
      // before loading.
      std::printf("file %.1f MB, peak resident %.1f MB (%.1f MB before loading), %.2f x the file\n",
                  static_cast<double>(size) / 1e6, PeakKb() / 1e3, before / 1e3,
                  PeakKb() * 1e3 / static_cast<double>(size));
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
