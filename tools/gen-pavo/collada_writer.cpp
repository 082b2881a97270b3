// Writes the peacock as a COLLADA 1.4.1 document in the shape Blender exports: one skin
// controller per mesh over one shared skeleton, matrices for every node transform and
// baked matrix animation, one nested animation element per animated joint.
#include <cmath>
#include <string>

#include "pavo.h"
#include "platform/numbers.h"

namespace pavo {

// Turns a Pavo into the text of a COLLADA document. WriteCollada passes one Writer through the
// section functions, and each appends indented lines to its string, so the calling order is the
// order in the text. The sections are tied together by id strings, some built in more than one
// place, such as the skin id in WriteControllers and WriteScene; both ends must change together.
// Joint numbers are positions in pavo.joints. Names go into the markup as they are, so they must
// hold no characters that XML reserves.
void AppendNumber(std::string& out, double v) {
  // Anything nearer to zero than half a unit of the sixth decimal becomes plain 0, so neither
  // -3e-7 nor a negative zero leaves a minus sign behind.
  if (std::abs(v) < 5e-7) v = 0;
  tess::AppendFixed6(out, v);
}

namespace {

class Writer {
 public:
  std::string out;

  // depth is the nesting level, at two spaces each, and must not be negative.
  void Line(int depth, const std::string& text) {
    out.append(2 * depth, ' ');
    out += text;
    out += '\n';
  }
  void Numbers(int depth, const std::string& open, const std::vector<double>& values,
               const std::string& close) {
    out.append(2 * depth, ' ');
    out += open;
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) out += ' ';
      AppendNumber(out, values[i]);
    }
    out += close;
    out += '\n';
  }
  void Integers(int depth, const std::string& open, const std::vector<int>& values,
                const std::string& close) {
    out.append(2 * depth, ' ');
    out += open;
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) out += ' ';
      out += std::to_string(values[i]);
    }
    out += close;
    out += '\n';
  }
  // The array counts single numbers, the accessor groups of stride: 300 numbers with stride 3 give
  // 300 and 100. The size must be a multiple of stride, and stride must not be 0. For matrices a
  // single float4x4 param covers all 16 numbers.
  void FloatSource(int depth, const std::string& id, const std::vector<double>& values, int stride,
                   const std::vector<std::string>& params, const std::string& type = "float") {
    std::string count = std::to_string(values.size());
    Line(depth, "<source id=\"" + id + "\">");
    Numbers(depth + 1, "<float_array id=\"" + id + "-array\" count=\"" + count + "\">", values,
            "</float_array>");
    Line(depth + 1, "<technique_common>");
    Line(depth + 2, "<accessor source=\"#" + id + "-array\" count=\"" +
                        std::to_string(values.size() / stride) + "\" stride=\"" +
                        std::to_string(stride) + "\">");
    for (const auto& p : params)
      Line(depth + 3, "<param name=\"" + p + "\" type=\"" + type + "\"/>");
    Line(depth + 2, "</accessor>");
    Line(depth + 1, "</technique_common>");
    Line(depth, "</source>");
  }
  // Spaces separate the names, so a name holding a space would be read as two and the count would
  // no longer fit.
  void NameSource(int depth, const std::string& id, const std::vector<std::string>& names,
                  const std::string& param) {
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) joined += ' ';
      joined += names[i];
    }
    std::string count = std::to_string(names.size());
    Line(depth, "<source id=\"" + id + "\">");
    Line(depth + 1,
         "<Name_array id=\"" + id + "-array\" count=\"" + count + "\">" + joined + "</Name_array>");
    Line(depth + 1, "<technique_common>");
    Line(depth + 2, "<accessor source=\"#" + id + "-array\" count=\"" + count + "\" stride=\"1\">");
    Line(depth + 3, "<param name=\"" + param + "\" type=\"name\"/>");
    Line(depth + 2, "</accessor>");
    Line(depth + 1, "</technique_common>");
    Line(depth, "</source>");
  }
  // The animation channels name this sid, transform, in their targets.
  void Matrix(int depth, const M4& m) {
    Numbers(depth, "<matrix sid=\"transform\">", std::vector<double>(m.m, m.m + 16), "</matrix>");
  }
};

// Lays the matrices end to end in their stored order, so matrix k starts at 16 * k, which fits the
// stride of 16 given to FloatSource.
std::vector<double> Flatten(const std::vector<M4>& matrices) {
  std::vector<double> v;
  for (const auto& m : matrices) v.insert(v.end(), m.m, m.m + 16);
  return v;
}

// Scene nodes, animation targets and the skeleton link all take the id from here and so agree. The
// sid of a node is the plain joint name, without the prefix.
std::string NodeId(const Joint& j) {
  return "Armature_" + j.name;
}

// A textured material reaches its picture through a chain of ids: the texture names the sampler,
// the sampler the surface, the surface the image. m.image therefore has to be the id of an entry
// in pavo.images, not its file name.
void WriteMaterials(Writer& w, const Pavo& pavo) {
  w.Line(1, "<library_images>");
  for (const auto& image : pavo.images) {
    w.Line(2, "<image id=\"" + image.id + "\" name=\"" + image.id + "\">");
    w.Line(3, "<init_from>" + image.file + "</init_from>");
    w.Line(2, "</image>");
  }
  w.Line(1, "</library_images>");

  w.Line(1, "<library_effects>");
  for (const auto& m : pavo.materials) {
    std::string shader = m.phong ? "phong" : "lambert";
    w.Line(2, "<effect id=\"" + m.name + "-effect\">");
    w.Line(3, "<profile_COMMON>");
    if (!m.image.empty()) {
      w.Line(4, "<newparam sid=\"" + m.image + "-surface\">");
      w.Line(5, "<surface type=\"2D\">");
      w.Line(6, "<init_from>" + m.image + "</init_from>");
      w.Line(5, "</surface>");
      w.Line(4, "</newparam>");
      w.Line(4, "<newparam sid=\"" + m.image + "-sampler\">");
      w.Line(5, "<sampler2D>");
      w.Line(6, "<source>" + m.image + "-surface</source>");
      w.Line(5, "</sampler2D>");
      w.Line(4, "</newparam>");
    }
    w.Line(4, "<technique sid=\"common\">");
    w.Line(5, "<" + shader + ">");
    w.Line(6, "<emission>");
    w.Line(7, "<color sid=\"emission\">0 0 0 1</color>");
    w.Line(6, "</emission>");
    w.Line(6, "<diffuse>");
    // The two pointers in braces are a range, from which the vector takes the four diffuse
    // numbers.
    if (m.image.empty())
      w.Numbers(7, "<color sid=\"diffuse\">", {m.diffuse, m.diffuse + 4}, "</color>");
    else
      w.Line(7, "<texture texture=\"" + m.image + "-sampler\" texcoord=\"UVMap\"/>");
    w.Line(6, "</diffuse>");
    // COLLADA's lambert element has no specular or shininess, so they are written for phong alone.
    if (m.phong) {
      w.Line(6, "<specular>");
      w.Line(7, "<color sid=\"specular\">0.25 0.25 0.25 1</color>");
      w.Line(6, "</specular>");
      w.Line(6, "<shininess>");
      w.Line(7, "<float sid=\"shininess\">20</float>");
      w.Line(6, "</shininess>");
    }
    w.Line(6, "<index_of_refraction>");
    w.Line(7, "<float sid=\"index_of_refraction\">1</float>");
    w.Line(6, "</index_of_refraction>");
    w.Line(5, "</" + shader + ">");
    w.Line(4, "</technique>");
    w.Line(3, "</profile_COMMON>");
    w.Line(2, "</effect>");
  }
  w.Line(1, "</library_effects>");

  w.Line(1, "<library_materials>");
  for (const auto& m : pavo.materials) {
    w.Line(2, "<material id=\"" + m.name + "-material\" name=\"" + m.name + "\">");
    w.Line(3, "<instance_effect url=\"#" + m.name + "-effect\"/>");
    w.Line(2, "</material>");
  }
  w.Line(1, "</library_materials>");
}

// Each vertex carries its own position, normal and texture coordinate, so the three arrays are
// parallel and one index serves them all. The groups of a mesh share these arrays and differ in
// corners and material.
void WriteGeometries(Writer& w, const Pavo& pavo) {
  w.Line(1, "<library_geometries>");
  for (const auto& mesh : pavo.meshes) {
    std::string id = mesh.name + "-mesh";
    std::vector<double> positions, normals, uvs;
    for (const auto& v : mesh.vertices) {
      positions.insert(positions.end(), {v.position.x, v.position.y, v.position.z});
      normals.insert(normals.end(), {v.normal.x, v.normal.y, v.normal.z});
      uvs.insert(uvs.end(), {v.u, v.v});
    }
    w.Line(2, "<geometry id=\"" + id + "\" name=\"" + mesh.name + "\">");
    w.Line(3, "<mesh>");
    w.FloatSource(4, id + "-positions", positions, 3, {"X", "Y", "Z"});
    w.FloatSource(4, id + "-normals", normals, 3, {"X", "Y", "Z"});
    w.FloatSource(4, id + "-map-0", uvs, 2, {"S", "T"});
    w.Line(4, "<vertices id=\"" + id + "-vertices\">");
    w.Line(5, "<input semantic=\"POSITION\" source=\"#" + id + "-positions\"/>");
    w.Line(4, "</vertices>");
    for (const auto& g : mesh.groups) {
      w.Line(4, "<triangles material=\"" + g.material + "-material\" count=\"" +
                    std::to_string(g.corners.size() / 3) + "\">");
      w.Line(5, "<input semantic=\"VERTEX\" source=\"#" + id + "-vertices\" offset=\"0\"/>");
      w.Line(5, "<input semantic=\"NORMAL\" source=\"#" + id + "-normals\" offset=\"1\"/>");
      w.Line(5,
             "<input semantic=\"TEXCOORD\" source=\"#" + id + "-map-0\" offset=\"2\" set=\"0\"/>");
      std::vector<int> p;
      // One index for each of the three inputs: corners 5 6 7 become 5 5 5 6 6 6 7 7 7.
      for (int c : g.corners) p.insert(p.end(), {c, c, c});
      w.Integers(5, "<p>", p, "</p>");
      w.Line(4, "</triangles>");
    }
    w.Line(3, "</mesh>");
    w.Line(2, "</geometry>");
  }
  w.Line(1, "</library_geometries>");
}

// Each skin lists the whole skeleton in the order of pavo.joints. An influence can therefore write
// its joint number unchanged as the index into both the names and the inverse bind matrices.
void WriteControllers(Writer& w, const Pavo& pavo) {
  std::vector<std::string> names;
  std::vector<M4> inverseBinds;
  for (const auto& j : pavo.joints) {
    names.push_back(j.name);
    inverseBinds.push_back(RigidInverse(j.bindWorld));
  }
  w.Line(1, "<library_controllers>");
  for (const auto& mesh : pavo.meshes) {
    std::string id = "Armature_" + mesh.name + "-skin";
    std::vector<double> weights;
    std::vector<int> vcount, v;
    for (const auto& vertex : mesh.vertices) {
      vcount.push_back(static_cast<int>(vertex.influences.size()));
      for (const auto& in : vertex.influences) {
        v.push_back(in.joint);
        // The size before the push is the index the new weight will get. Two vertices with 2 and 1
        // influences give vcount 2 1 and the weight indices 0, 1 and 2 in v.
        v.push_back(static_cast<int>(weights.size()));
        weights.push_back(in.weight);
      }
    }
    w.Line(2, "<controller id=\"" + id + "\" name=\"Armature\">");
    w.Line(3, "<skin source=\"#" + mesh.name + "-mesh\">");
    w.Numbers(4, "<bind_shape_matrix>", {mesh.bindShape.m, mesh.bindShape.m + 16},
              "</bind_shape_matrix>");
    w.NameSource(4, id + "-joints", names, "JOINT");
    w.FloatSource(4, id + "-bind_poses", Flatten(inverseBinds), 16, {"TRANSFORM"}, "float4x4");
    w.FloatSource(4, id + "-weights", weights, 1, {"WEIGHT"});
    w.Line(4, "<joints>");
    w.Line(5, "<input semantic=\"JOINT\" source=\"#" + id + "-joints\"/>");
    w.Line(5, "<input semantic=\"INV_BIND_MATRIX\" source=\"#" + id + "-bind_poses\"/>");
    w.Line(4, "</joints>");
    w.Line(4, "<vertex_weights count=\"" + std::to_string(mesh.vertices.size()) + "\">");
    w.Line(5, "<input semantic=\"JOINT\" source=\"#" + id + "-joints\" offset=\"0\"/>");
    w.Line(5, "<input semantic=\"WEIGHT\" source=\"#" + id + "-weights\" offset=\"1\"/>");
    w.Integers(5, "<vcount>", vcount, "</vcount>");
    w.Integers(5, "<v>", v, "</v>");
    w.Line(4, "</vertex_weights>");
    w.Line(3, "</skin>");
    w.Line(2, "</controller>");
  }
  w.Line(1, "</library_controllers>");
}

void WriteAnimations(Writer& w, const Pavo& pavo) {
  const Clip& clip = pavo.clips.front();
  std::vector<double> times;
  // The tracks share these key times, so each needs exactly clip.keyCount poses, or its output
  // would not match its input in length.
  for (int k = 0; k < clip.keyCount; ++k) times.push_back(clip.KeyTime(k));
  std::vector<std::string> linear(clip.keyCount, "LINEAR");
  w.Line(1, "<library_animations>");
  w.Line(2, "<animation id=\"action_container-Armature\" name=\"Armature\">");
  // a counts tracks, not joints: clip.joints[a] is the joint that localPoses[a] belongs to.
  for (size_t a = 0; a < clip.joints.size(); ++a) {
    std::string node = NodeId(pavo.joints[clip.joints[a]]);
    std::string id = node + "_pose_matrix";
    w.Line(3, "<animation id=\"" + id + "\" name=\"Armature\">");
    w.FloatSource(4, id + "-input", times, 1, {"TIME"});
    w.FloatSource(4, id + "-output", Flatten(clip.localPoses[a]), 16, {"TRANSFORM"}, "float4x4");
    w.NameSource(4, id + "-interpolation", linear, "INTERPOLATION");
    w.Line(4, "<sampler id=\"" + id + "-sampler\">");
    w.Line(5, "<input semantic=\"INPUT\" source=\"#" + id + "-input\"/>");
    w.Line(5, "<input semantic=\"OUTPUT\" source=\"#" + id + "-output\"/>");
    w.Line(5, "<input semantic=\"INTERPOLATION\" source=\"#" + id + "-interpolation\"/>");
    w.Line(4, "</sampler>");
    // Before the slash stands the id of the joint's node, after it the sid of the matrix inside,
    // so a key replaces the whole local matrix.
    w.Line(4, "<channel source=\"#" + id + "-sampler\" target=\"" + node + "/transform\"/>");
    w.Line(3, "</animation>");
  }
  w.Line(2, "</animation>");
  w.Line(1, "</library_animations>");
}

// Writes a joint and, by recursion, everything below it. Children are found by searching the whole
// list for this parent, so the joints may stand in any order. The matrix comes before the child
// nodes, as COLLADA requires.
void WriteJoint(Writer& w, const Pavo& pavo, int index, int depth) {
  const Joint& j = pavo.joints[index];
  w.Line(depth, "<node id=\"" + NodeId(j) + "\" name=\"" + j.name + "\" sid=\"" + j.name +
                    "\" type=\"JOINT\">");
  w.Matrix(depth + 1, j.bindLocal);
  for (int c = 0; c < static_cast<int>(pavo.joints.size()); ++c)
    if (pavo.joints[c].parent == index) WriteJoint(w, pavo, c, depth + 1);
  w.Line(depth, "</node>");
}

void WriteScene(Writer& w, const Pavo& pavo) {
  w.Line(1, "<library_visual_scenes>");
  w.Line(2, "<visual_scene id=\"Scene\" name=\"Scene\">");
  w.Line(3, "<node id=\"Armature\" name=\"Armature\" type=\"NODE\">");
  w.Matrix(4, M4{});
  // A negative parent marks a root. A joint whose parents do not lead up to a root is not written.
  for (int j = 0; j < static_cast<int>(pavo.joints.size()); ++j)
    if (pavo.joints[j].parent < 0) WriteJoint(w, pavo, j, 4);
  w.Line(3, "</node>");
  for (const auto& mesh : pavo.meshes) {
    w.Line(3, "<node id=\"" + mesh.name + "\" name=\"" + mesh.name + "\" type=\"NODE\">");
    w.Matrix(4, M4{});
    w.Line(4, "<instance_controller url=\"#Armature_" + mesh.name + "-skin\">");
    // The search for the skin's joints starts at this node, so the first joint has to stand above
    // those the skin uses. The joint list must not be empty.
    w.Line(5, "<skeleton>#" + NodeId(pavo.joints.front()) + "</skeleton>");
    w.Line(5, "<bind_material>");
    w.Line(6, "<technique_common>");
    for (const auto& g : mesh.groups) {
      std::string m = g.material + "-material";
      // symbol repeats the material attribute of the mesh's triangles and target the id in the
      // material library; the two are the same string.
      w.Line(7, "<instance_material symbol=\"" + m + "\" target=\"#" + m + "\">");
      // Ties the name UVMap used by the effect's texture to TEXCOORD set 0 of the geometry.
      w.Line(8,
             "<bind_vertex_input semantic=\"UVMap\" input_semantic=\"TEXCOORD\" "
             "input_set=\"0\"/>");
      w.Line(7, "</instance_material>");
    }
    w.Line(6, "</technique_common>");
    w.Line(5, "</bind_material>");
    w.Line(4, "</instance_controller>");
    w.Line(3, "</node>");
  }
  w.Line(2, "</visual_scene>");
  w.Line(1, "</library_visual_scenes>");
}

}  // namespace

std::string WriteCollada(const Pavo& pavo) {
  Writer w;
  w.Line(0, "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  w.Line(0, "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">");
  w.Line(1, "<asset>");
  w.Line(2, "<contributor>");
  w.Line(3, "<authoring_tool>Tessarine gen-pavo</authoring_tool>");
  w.Line(2, "</contributor>");
  w.Line(2, "<unit name=\"meter\" meter=\"1\"/>");
  // Coordinates are written as the model holds them; this line tells a reader that z points up.
  w.Line(2, "<up_axis>Z_UP</up_axis>");
  w.Line(1, "</asset>");
  WriteMaterials(w, pavo);
  WriteGeometries(w, pavo);
  WriteAnimations(w, pavo);
  WriteControllers(w, pavo);
  WriteScene(w, pavo);
  w.Line(1, "<scene>");
  w.Line(2, "<instance_visual_scene url=\"#Scene\"/>");
  w.Line(1, "</scene>");
  w.Line(0, "</COLLADA>");
  return w.out;
}

}  // namespace pavo
