#include "obj.h"

#include <array>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "anim/skinning_reference.h"
#include "platform/numbers.h"
#include "platform/text.h"

namespace tool {

namespace {

// Shortest text that reads back as the same float; "0" for -0 and for what is not finite
// (callers leave those out before they get here).
void AppendFloat(std::string& out, float value) {
  if (!std::isfinite(value) || value == 0.0f) value = 0.0f;
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void AppendTriple(std::string& out, const char* tag, const float v[3]) {
  out += tag;
  for (int c = 0; c < 3; ++c) {
    out += ' ';
    AppendFloat(out, v[c]);
  }
  out += '\n';
}

// OBJ is Y up: the viewer's Z-up (x, y, z) is (x, z, -y) there.
void TurnToYUp(const float in[3], float out[3]) {
  out[0] = in[0];
  out[1] = in[2];
  out[2] = -in[1];
}

// An object name without white space or control characters, which would end it.
std::string ObjectName(const tess::CGeometry* geometry, int index) {
  std::string name = geometry ? tess::Utf16ToUtf8(geometry->geometryId.View()) : "";
  for (char& c : name)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) c = '_';
  if (name.empty()) name = "geometry_" + std::to_string(index);
  return name;
}

bool HasTextureCoordinates(const tess::CGeometry* geometry) {
  if (!geometry) return false;
  for (int g = 0; g < geometry->polygonData.Count; ++g) {
    const tess::CPolygonData* group = geometry->polygonData.Ptr<tess::CPolygonData>(g);
    if (!group) continue;
    for (int s = 0; s < group->texIds.Count; ++s) {
      const tess::CFloatArray* a =
          geometry->FindFloatArray(group->texIds.At<tess::TextBuffer>(s)->View());
      if (a && a->elements && a->Stride() >= 2 && a->elements->Count > 0) return true;
    }
  }
  return false;
}

// The normal n of a vertex whose position goes through the host matrix a (row vectors):
// n times the cofactor matrix of a's linear part (the inverse transpose up to 1 / det), so
// that it stays perpendicular to the surface under any scaling. False when nothing is left.
// *mirrors is set when a turns the surface inside out (det < 0).
bool TransformNormal(const float n[3], const tess::Matrix4& a, float out[3], bool* mirrors) {
  const auto m = [&](int r, int c) { return double{a(r, c)}; };
  double cof[3][3];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
      cof[r][c] = m(r1, c1) * m(r2, c2) - m(r1, c2) * m(r2, c1);
    }
  }
  const double det = m(0, 0) * cof[0][0] + m(0, 1) * cof[0][1] + m(0, 2) * cof[0][2];
  double v[3] = {0, 0, 0};
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) v[c] += double{n[k]} * cof[k][c];
  *mirrors = det < 0;
  if (det < 0) v[0] = -v[0], v[1] = -v[1], v[2] = -v[2];
  const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(length > 0.0) || !std::isfinite(length)) return false;
  for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(v[c] / length);
  return true;
}

}  // namespace

std::string PoseObj(const tess::CModel& model, const tess::CGpuModelData& data,
                    const std::string& header, ObjCounts* counts) {
  ObjCounts n;
  std::string out = "# " + header + "\n";
  std::vector<unsigned char> block(tess::kPaletteImageSize);
  // The palette's host matrices; entries beyond the skin nodes hold the identity.
  std::vector<tess::Matrix4> palette(tess::kPaletteEntries, tess::MatrixIdentity());
  for (int k = 0; k < data.skinNodes.Count && k < tess::kPaletteEntries; ++k)
    palette[static_cast<size_t>(k)] = data.SkinNode(k)->skinMatrix;

  int positionBase = 0, texBase = 0, normalBase = 0;  // OBJ numbers from 1, file-wide
  for (size_t m = 0; m < data.meshes.size(); ++m) {
    const tess::CGpuMeshData& mesh = data.meshes[m];
    const tess::CGeometry* geometry = model.Geometry(static_cast<int>(m));
    data.WritePaletteImage(static_cast<int>(m), block.data());

    // Skin every vertex a triangle uses; -1 marks one without a finite position.
    const size_t count = mesh.vertices.size();
    std::vector<int> number(count, 0), normalNumber(count, 0);
    std::vector<bool> mirrored(count, false);
    std::vector<std::array<float, 3>> position(count), normal(count);
    for (const std::vector<uint32_t>& list : mesh.indexLists)
      for (uint32_t index : list)
        if (index < count) number[index] = 1;
    for (size_t v = 0; v < count; ++v) {
      if (!number[v]) continue;
      const tess::SkinVertex& vertex = mesh.vertices[v];
      const tess::SkinnedVertex s = tess::SkinVertexReference(vertex, block.data());
      const float w = s.position[3];
      float p[3] = {s.position[0] / w, s.position[1] / w, s.position[2] / w};
      if (!(w != 0.0f) || !std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
        number[v] = -1;
        continue;
      }
      TurnToYUp(p, position[v].data());

      // The matrix the position went through, blended as the weights blend it.
      tess::Matrix4 blend = mesh.bindShapeMatrix;
      bool skinned = false;
      for (const tess::SkinInfluence& influence : vertex.influences) {
        float weight;
        int entry;
        if (!tess::InfluencePasses(influence, &weight, &entry)) continue;
        const tess::Matrix4 t =
            tess::MatrixMultiply(mesh.bindShapeMatrix, palette[static_cast<size_t>(entry)]);
        if (!skinned) blend = tess::Matrix4{};
        for (int e = 0; e < 16; ++e) blend.m[e] += weight * t.m[e];
        skinned = true;
      }
      float direction[3];
      bool mirrors = false;
      const bool hasNormal = TransformNormal(vertex.normal, blend, direction, &mirrors);
      mirrored[v] = mirrors;
      if (hasNormal) {
        TurnToYUp(direction, normal[v].data());
        normalNumber[v] = 1;
      }
    }

    // The triangles whose three corners have a place.
    std::string faces;
    int triangles = 0;
    const bool textured = HasTextureCoordinates(geometry);
    int vertices = 0, normals = 0;
    std::string vertexLines, texLines, normalLines;
    for (size_t v = 0; v < count; ++v) {
      if (number[v] != 1) continue;
      number[v] = positionBase + ++vertices;
      AppendTriple(vertexLines, "v", position[v].data());
      if (textured) {
        texLines += "vt ";
        AppendFloat(texLines, mesh.vertices[v].texCoord[0]);
        texLines += ' ';
        AppendFloat(texLines, mesh.vertices[v].texCoord[1]);
        texLines += '\n';
      }
      if (normalNumber[v]) {
        normalNumber[v] = normalBase + ++normals;
        AppendTriple(normalLines, "vn", normal[v].data());
      }
    }
    for (const std::vector<uint32_t>& list : mesh.indexLists) {
      for (size_t i = 0; i + 3 <= list.size(); i += 3) {
        uint32_t corner[3] = {list[i], list[i + 1], list[i + 2]};
        bool placed = true, withNormals = true;
        int mirroredCorners = 0;
        for (uint32_t c : corner) {
          placed = placed && c < count && number[c] > 0;
          withNormals = withNormals && placed && normalNumber[c] > 0;
          mirroredCorners += placed && mirrored[c] ? 1 : 0;
        }
        if (!placed) {
          ++n.lostTriangles;
          continue;
        }
        // A mirroring transform reverses the corners' turn; reversing their order keeps the
        // document's front face in front, as the normals say.
        if (mirroredCorners >= 2) std::swap(corner[1], corner[2]);
        faces += 'f';
        for (uint32_t c : corner) {
          faces += ' ';
          tess::AppendInt(faces, number[c]);
          if (textured || withNormals) faces += '/';
          if (textured) tess::AppendInt(faces, number[c] - positionBase + texBase);
          if (withNormals) {
            faces += '/';
            tess::AppendInt(faces, normalNumber[c]);
          }
        }
        faces += '\n';
        ++triangles;
      }
    }
    if (triangles == 0) continue;  // draws nothing: no object, and its vertices stay out
    out += "o " + ObjectName(geometry, static_cast<int>(m)) + "\n";
    out += vertexLines;
    out += texLines;
    out += normalLines;
    out += faces;
    positionBase += vertices;
    if (textured) texBase += vertices;
    normalBase += normals;
    ++n.objects;
    n.vertices += vertices;
    n.triangles += triangles;
  }
  if (counts) *counts = n;
  return out;
}

}  // namespace tool
