// Writes a large skinned, animated COLLADA document for benchmarks. Header-only so the
// benchmark can make the same document without running the generator.
//
// scale 1 gives about 5 MB; the size grows linearly with scale (meshes grow in vertices and
// tracks in keys). From scale 10 on: 4 meshes, 128 joints, up to 10 influences a vertex,
// 240 keys a track.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace gen_big_dae {

// Builds the benchmark document as one string in memory. Generate takes its sizes from ShapeFor
// and appends the sections through a Writer: materials, grid meshes, one skin controller a mesh,
// the joint nodes and one matrix track a joint. The sections refer to each other by id strings put
// together from the same prefixes, so a changed id must change wherever it is used. The random
// numbers start from a fixed state, so the same scale gives the same document again.
struct Shape {
  int meshes = 4;
  int joints = 128;
  // This and keysPerTrack have no default and hold nothing usable until ShapeFor sets them.
  int verticesPerMesh;
  int keysPerTrack;
};

inline Shape ShapeFor(int scale) {
  Shape s;
  s.verticesPerMesh = 5000 * scale;
  s.keysPerTrack = 24 * scale;
  return s;
}

// Appends to a string it does not own, which must outlive it. The << operators return the writer
// so that they can be chained; Float returns nothing and stands alone.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  Writer& operator<<(const char* s) {
    out_ += s;
    return *this;
  }
  Writer& operator<<(const std::string& s) {
    out_ += s;
    return *this;
  }
  // There is no overload for double, so a double passed to << would be cut to an int; fractions
  // have to go through Float.
  Writer& operator<<(int v) {
    out_ += std::to_string(v);
    return *this;
  }
  // Six significant digits, so 1.0 / 3 becomes 0.333333. Even with sign and exponent the text is
  // far shorter than 32 characters, so n is the length really stored in b.
  void Float(double v) {
    char b[32];
    int n = std::snprintf(b, sizeof b, "%.6g", v);
    out_.append(b, static_cast<size_t>(n));
  }

 private:
  std::string& out_;
};

// Deterministic pseudo-random numbers in [0, 1).
struct Random {
  // Each number depends on the calls before it, so adding or removing one call to Next changes the
  // random values in the rest of the document.
  unsigned state = 12345;
  double Next() {
    state = state * 1664525u + 1013904223u;
    // The upper 24 bits divided by 2^24 stay below 1: the largest result is 16777215 / 16777216.
    return (state >> 8) / 16777216.0;
  }
};

// The skin's joint list and the sid of the scene nodes both use this name, and they have to agree
// for the skin to find its joints.
inline std::string Joint(int j) {
  return "joint" + std::to_string(j);
}

// A turn by angle about z plus a translation, written row by row as COLLADA expects, so tx, ty and
// tz are the 4th, 8th and 12th numbers.
inline void WriteMatrix(Writer& w, double tx, double ty, double tz, double angle) {
  double c = std::cos(angle), s = std::sin(angle);
  double m[16] = {c, -s, 0, tx, s, c, 0, ty, 0, 0, 1, tz, 0, 0, 0, 1};
  for (int k = 0; k < 16; ++k) {
    if (k) w << " ";
    w.Float(m[k]);
  }
}

// scale must be at least 1: with 0 there are no vertices, side becomes 0 and the division for rows
// is undefined.
inline std::string Generate(int scale) {
  Shape shape = ShapeFor(scale);
  std::string out;
  out.reserve(static_cast<size_t>(scale) * 5600000);
  Writer w(out);
  Random rnd;
  const int V = shape.verticesPerMesh;
  // The vertices form a grid as near to square as whole numbers allow. At scale 1, 5000 vertices
  // give side 70 and 71 rows; the 30 left over are written and weighted but belong to no triangle.
  const int side = static_cast<int>(std::sqrt(static_cast<double>(V)));
  const int rows = V / side;

  w << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
       "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n"
       "<library_images><image id=\"skin_png\"><init_from>skin.png</init_from></image>"
       "</library_images>\n<library_effects>";
  for (int m = 0; m < shape.meshes; ++m)
    w << "<effect id=\"fx" << m << "\"><profile_COMMON>"
      << "<newparam sid=\"surf\"><surface type=\"2D\"><init_from>skin_png</init_from></surface>"
         "</newparam><newparam sid=\"samp\"><sampler2D><source>surf</source></sampler2D>"
         "</newparam><technique sid=\"common\"><phong><diffuse><texture texture=\"samp\" "
         "texcoord=\"UV\"/></diffuse></phong></technique></profile_COMMON></effect>\n";
  w << "</library_effects>\n<library_materials>";
  for (int m = 0; m < shape.meshes; ++m)
    w << "<material id=\"mat" << m << "\"><instance_effect url=\"#fx" << m << "\"/></material>";
  w << "</library_materials>\n<library_geometries>\n";
  for (int m = 0; m < shape.meshes; ++m) {
    std::string g = "mesh" + std::to_string(m);
    w << "<geometry id=\"" << g << "\" name=\"" << g << "\"><mesh>\n";
    w << "<source id=\"" << g << "-pos\"><float_array id=\"" << g << "-pos-a\" count=\"" << V * 3
      << "\">";
    for (int i = 0; i < V; ++i) {
      w << (i ? "\n" : "");
      w.Float((i % side) * 0.01 + m);
      w << " ";
      w.Float((i / side) * 0.01);
      w << " ";
      w.Float(rnd.Next() * 0.1);
    }
    w << "</float_array><technique_common><accessor source=\"#" << g << "-pos-a\" count=\"" << V
      << "\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" "
      << "type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor></technique_common>"
         "</source>\n";
    w << "<source id=\"" << g << "-nrm\"><float_array id=\"" << g << "-nrm-a\" count=\"" << V * 3
      << "\">";
    for (int i = 0; i < V; ++i) {
      double a = rnd.Next() * 6.283, b = rnd.Next() * 3.1416;
      w << (i ? "\n" : "");
      w.Float(std::sin(b) * std::cos(a));
      w << " ";
      w.Float(std::sin(b) * std::sin(a));
      w << " ";
      w.Float(std::cos(b));
    }
    w << "</float_array><technique_common><accessor source=\"#" << g << "-nrm-a\" count=\"" << V
      << "\" stride=\"3\"/></technique_common></source>\n";
    w << "<source id=\"" << g << "-uv\"><float_array id=\"" << g << "-uv-a\" count=\"" << V * 2
      << "\">";
    for (int i = 0; i < V; ++i) {
      w << (i ? " " : "");
      w.Float((i % side) / static_cast<double>(side));
      w << " ";
      w.Float((i / side) / static_cast<double>(rows));
    }
    w << "</float_array><technique_common><accessor source=\"#" << g << "-uv-a\" count=\"" << V
      << "\" stride=\"2\"/></technique_common></source>\n";
    w << "<vertices id=\"" << g << "-verts\"><input semantic=\"POSITION\" source=\"#" << g
      << "-pos\"/></vertices>\n";
    // A grid has one cell fewer than vertices each way, and a cell is two triangles: at scale 1,
    // 69 * 70 * 2 = 9660 a mesh. The vcount list below must hold that many threes.
    int quads = (side - 1) * (rows - 1);
    w << "<polylist material=\"mat" << m << "\" count=\"" << quads * 2 << "\">"
      << "<input semantic=\"VERTEX\" source=\"#" << g << "-verts\" offset=\"0\"/>"
      << "<input semantic=\"NORMAL\" source=\"#" << g << "-nrm\" offset=\"1\"/>"
      << "<input semantic=\"TEXCOORD\" source=\"#" << g
      << "-uv\" offset=\"2\" set=\"0\"/>\n<vcount>";
    for (int q = 0; q < quads * 2; ++q) w << (q ? " 3" : "3");
    w << "</vcount>\n<p>";
    for (int y = 0; y + 1 < rows; ++y) {
      for (int x = 0; x + 1 < side; ++x) {
        int a = y * side + x, b = a + 1, c = a + side, d = c + 1;
        // Both triangles share the diagonal from a to d and run the same way round: with side 70
        // the first cell gives 0 1 71 and 0 71 70.
        int tri[6] = {a, b, d, a, d, c};
        // Position, normal and texture coordinate are separate inputs over parallel arrays, so the
        // same index is written three times, once for each offset.
        for (int k = 0; k < 6; ++k) w << tri[k] << " " << tri[k] << " " << tri[k] << " ";
        w << "\n";
      }
    }
    w << "</p></polylist>\n</mesh></geometry>\n";
  }
  w << "</library_geometries>\n<library_controllers>\n";
  for (int m = 0; m < shape.meshes; ++m) {
    std::string g = "mesh" + std::to_string(m);
    w << "<controller id=\"" << g << "-skin\"><skin source=\"#" << g << "\">"
      << "<bind_shape_matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</bind_shape_matrix>\n";
    w << "<source id=\"" << g << "-joints\"><Name_array id=\"" << g << "-joints-a\" count=\""
      << shape.joints << "\">";
    for (int j = 0; j < shape.joints; ++j) w << (j ? " " : "") << Joint(j);
    w << "</Name_array><technique_common><accessor source=\"#" << g << "-joints-a\" count=\""
      << shape.joints
      << "\" stride=\"1\"><param name=\"JOINT\" type=\"name\"/></accessor></technique_common>"
         "</source>\n";
    w << "<source id=\"" << g << "-ibm\"><float_array id=\"" << g << "-ibm-a\" count=\""
      << shape.joints * 16 << "\">";
    for (int j = 0; j < shape.joints; ++j) {
      w << "\n";
      WriteMatrix(w, -0.01 * j, 0, 0, 0);
    }
    w << "</float_array><technique_common><accessor source=\"#" << g << "-ibm-a\" count=\""
      << shape.joints
      << "\" stride=\"16\"><param type=\"float4x4\"/></accessor></technique_common></source>\n";
    // Influences: most vertices 4, every 16th vertex 10 (more than the 8 kept).
    std::string vcount, v;
    // The weights stand in the document before the lists that refer to them, and their number is
    // known only after the loop, so three strings are filled in one pass and placed afterwards. At
    // scale 1 a mesh gets 313 * 10 + 4687 * 4 = 21878 weights.
    int weightCount = 0;
    std::string weights;
    Writer wv(v), wc(vcount), ww(weights);
    for (int i = 0; i < V; ++i) {
      int n = i % 16 == 0 ? 10 : 4;
      wc << (i ? " " : "") << n;
      for (int k = 0; k < n; ++k) {
        // The steps of 13 reach at most 9 * 13 = 117, less than the 128 joints, so the joints of
        // one vertex are all different.
        int joint = (i / 7 + k * 13) % shape.joints;
        ww << (weightCount ? " " : "");
        // The weights are not normalised: four influences add up to between 1 and 1.04.
        ww.Float(1.0 / n + rnd.Next() * 0.01);
        wv << joint << " " << weightCount << " ";
        ++weightCount;
      }
      if (i % 8 == 7) wv << "\n";
    }
    w << "<source id=\"" << g << "-weights\"><float_array id=\"" << g << "-weights-a\" count=\""
      << weightCount << "\">" << weights << "</float_array><technique_common><accessor source=\"#"
      << g << "-weights-a\" count=\"" << weightCount
      << "\" stride=\"1\"><param name=\"WEIGHT\" type=\"float\"/></accessor></technique_common>"
         "</source>\n";
    w << "<joints><input semantic=\"JOINT\" source=\"#" << g << "-joints\"/>"
      << "<input semantic=\"INV_BIND_MATRIX\" source=\"#" << g << "-ibm\"/></joints>\n"
      << "<vertex_weights count=\"" << V << "\"><input semantic=\"JOINT\" source=\"#" << g
      << "-joints\" offset=\"0\"/><input semantic=\"WEIGHT\" source=\"#" << g
      << "-weights\" offset=\"1\"/>\n<vcount>" << vcount << "</vcount>\n<v>" << v
      << "</v></vertex_weights></skin></controller>\n";
  }
  w << "</library_controllers>\n<library_visual_scenes><visual_scene id=\"Scene\">\n"
       "<node id=\"Armature\" name=\"Armature\" type=\"NODE\">"
       "<matrix sid=\"transform\">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</matrix>\n";
  // A tree of joints: chains of 8 hanging off a spine.
  for (int j = 0; j < shape.joints; ++j) {
    w << "<node id=\"Armature_" << Joint(j) << "\" name=\"" << Joint(j) << "\" sid=\"" << Joint(j)
      << "\" type=\"JOINT\"><matrix sid=\"transform\">";
    WriteMatrix(w, 0.01, 0, 0, 0.01 * j);
    w << "</matrix>\n";
    // A joint's node stays open so that the next one nests in it. After joint 7 eight nodes are
    // closed, and joint 8 starts a new chain directly under Armature. A shorter last chain would
    // close j % 8 + 1 nodes.
    if (j % 8 == 7 || j + 1 == shape.joints) {
      for (int k = 0; k <= j % 8; ++k) w << "</node>";
      w << "\n";
    }
  }
  w << "</node>\n";
  for (int m = 0; m < shape.meshes; ++m)
    w << "<node id=\"mesh" << m << "-node\" type=\"NODE\"><instance_controller url=\"#mesh" << m
      << "-skin\"><skeleton>#Armature_joint0</skeleton></instance_controller></node>\n";
  w << "</visual_scene></library_visual_scenes>\n<library_animations>\n";
  // A channel's target is the joint's node id plus /transform, so it has to match both the id and
  // the matrix sid written in the scene above.
  for (int j = 0; j < shape.joints; ++j) {
    std::string a = "Armature_" + Joint(j) + "_pose_matrix";
    int K = shape.keysPerTrack;
    w << "<animation id=\"" << a << "\"><source id=\"" << a << "-input\"><float_array id=\"" << a
      << "-input-array\" count=\"" << K << "\">";
    for (int k = 0; k < K; ++k) {
      w << (k ? " " : "");
      w.Float(k / 24.0);
    }
    w << "</float_array><technique_common><accessor source=\"#" << a << "-input-array\" count=\""
      << K
      << "\" stride=\"1\"><param name=\"TIME\" type=\"float\"/></accessor></technique_common>"
         "</source>\n<source id=\""
      << a << "-output\"><float_array id=\"" << a << "-output-array\" count=\"" << K * 16 << "\">";
    for (int k = 0; k < K; ++k) {
      w << "\n";
      // At key 0 the sine is 0 and the matrix equals the one in the joint's node; after that the
      // angle swings around it by up to 0.3.
      WriteMatrix(w, 0.01, 0, 0, 0.01 * j + std::sin(k * 0.1) * 0.3);
    }
    w << "</float_array><technique_common><accessor source=\"#" << a << "-output-array\" count=\""
      << K
      << "\" stride=\"16\"><param name=\"TRANSFORM\" type=\"float4x4\"/></accessor>"
         "</technique_common></source>\n<source id=\""
      << a << "-interpolation\"><Name_array id=\"" << a << "-interpolation-array\" count=\"" << K
      << "\">";
    for (int k = 0; k < K; ++k) w << (k ? " LINEAR" : "LINEAR");
    w << "</Name_array><technique_common><accessor source=\"#" << a
      << "-interpolation-array\" count=\"" << K << "\" stride=\"1\"><param name=\"INTERPOLATION\" "
      << "type=\"name\"/></accessor></technique_common></source>\n<sampler id=\"" << a
      << "-sampler\"><input semantic=\"INPUT\" "
      << "source=\"#" << a << "-input\"/><input semantic=\"OUTPUT\" source=\"#" << a
      << "-output\"/><input semantic=\"INTERPOLATION\" source=\"#" << a
      << "-interpolation\"/></sampler><channel source=\"#" << a << "-sampler\" target=\"Armature_"
      << Joint(j) << "/transform\"/></animation>\n";
  }
  w << "</library_animations>\n<scene><instance_visual_scene url=\"#Scene\"/></scene>\n"
       "</COLLADA>\n";
  return out;
}

}  // namespace gen_big_dae
