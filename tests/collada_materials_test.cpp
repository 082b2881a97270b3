// COLLADA materials: shading models, colours, transparency and the ways an effect reaches its
// image, each shown by a small document.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "collada/collada.h"
#include "collada_test_support.h"
#include "platform/text.h"

namespace tess {
namespace {

using collada_test::AllWarnings;

using Rgba = std::array<float, 4>;

// A document with one image "img", one effect "fx" whose profile_COMMON holds `profile`, and
// one material "m" instancing it. `effect` goes inside <effect> before the profile.
std::string Document(const std::string& profile, const std::string& effect = "") {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") +
         "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n" +
         "<asset><up_axis>Z_UP</up_axis></asset>" +
         "<library_images><image id=\"img\"><init_from>img.png</init_from></image>"
         "</library_images>\n"
         "<library_effects><effect id=\"fx\">" +
         effect + "<profile_COMMON>\n" + profile +
         "\n</profile_COMMON></effect></library_effects>\n"
         "<library_materials><material id=\"m\"><instance_effect url=\"#fx\"/></material>"
         "</library_materials>\n</COLLADA>\n";
}

// Adds no newline of its own, so a line break inside `shading` is the only thing that moves the
// elements after it down a line.
std::string Technique(const std::string& shading) {
  return "<technique sid=\"common\">" + shading + "</technique>";
}

// Gives nullptr both when reading fails and when the document does not yield exactly one material,
// so a single null check covers both. The material is reached through `model`, which the caller
// has to keep alive while using the pointer.
const CMaterial* ReadMaterial(CModel& model, const std::string& xml, Diagnostics* d = nullptr) {
  // The XML comes from memory; the path names a folder that is not expected to exist, so results
  // do not hang on image files of the machine that runs the test.
  if (!ReadCollada(model, xml, u"/nonexistent/dir/m.dae", d)) return nullptr;
  return model.materials.Count == 1 ? model.Material(0) : nullptr;
}

// A sampler and surface chain to image "img", as COLLADA 1.4 writes it.
const char* kChain14 =
    "<newparam sid=\"surf\"><surface type=\"2D\"><init_from>img</init_from></surface></newparam>"
    "<newparam sid=\"samp\"><sampler2D><source>surf</source></sampler2D></newparam>";

// The expected alpha is the diffuse alpha times an opacity taken from <transparent> and
// <transparency>, a missing one counting as 1. A_ONE gives 0.75 * 0.8 = 0.6, RGB_ZERO gives 1 -
// 0.4 * 1 = 0.6, A_ZERO gives 1 - 0.25 = 0.75, and RGB_ONE gives 1 * 0.55. With a diffuse alpha of
// 0.5 and a transparency of 0.5 the result is 0.25. A result under 0.05 becomes 1: 0.049 is
// replaced, 0.05 stays.
TEST(ColladaMaterials, ShadingModelsColoursAndTransparency) {
  struct Case {
    // More than a label: a name containing "drawn opaque" makes the loop below expect the warning
    // for a replaced alpha, and any other name makes it expect none. Rename a case with that in
    // mind.
    const char* name;
    // All that goes inside profile_COMMON, so a case can put newparams before its technique or
    // write the technique itself.
    std::string profile;
    // Red, green, blue and the final alpha, after transparency has been worked in.
    Rgba diffuse;
  } cases[] = {
      {"blinn",
       Technique("<blinn><diffuse><color>0.1 0.2 0.3 1</color></diffuse></blinn>"),
       {0.1f, 0.2f, 0.3f, 1}},
      {"constant shows its emission",
       Technique("<constant><emission><color>0.2 0.4 0.6 1</color></emission></constant>"),
       {0.2f, 0.4f, 0.6f, 1}},
      {"three values take alpha 1",
       Technique("<lambert><diffuse><color>0.5 0.5 0.5</color></diffuse></lambert>"),
       {0.5f, 0.5f, 0.5f, 1}},
      {"A_ONE: the transparent alpha times transparency",
       Technique("<phong><diffuse><color>1 0 0 1</color></diffuse><transparent opaque=\"A_ONE\">"
                 "<color>1 1 1 0.75</color></transparent><transparency><float>0.8</float>"
                 "</transparency></phong>"),
       {1, 0, 0, 0.6f}},
      {"A_ONE is the default mode",
       Technique("<phong><diffuse><color>1 0 0 1</color></diffuse><transparent><color>0 0 0 0.7"
                 "</color></transparent></phong>"),
       {1, 0, 0, 0.7f}},
      {"transparency alone",
       Technique("<phong><diffuse><color>1 0 0 1</color></diffuse><transparency><float>0.9"
                 "</float></transparency></phong>"),
       {1, 0, 0, 0.9f}},
      {"RGB_ZERO: one minus the luminance times transparency",
       Technique("<lambert><diffuse><color>0 1 0 1</color></diffuse><transparent opaque="
                 "\"RGB_ZERO\"><color>0.4 0.4 0.4 1</color></transparent><transparency><float>1"
                 "</float></transparency></lambert>"),
       {0, 1, 0, 0.6f}},
      {"RGB_ZERO with black is opaque",
       Technique("<lambert><diffuse><color>0 1 0 1</color></diffuse><transparent opaque="
                 "\"RGB_ZERO\"><color>0 0 0 1</color></transparent><transparency><float>1"
                 "</float></transparency></lambert>"),
       {0, 1, 0, 1}},
      {"A_ZERO",
       Technique("<blinn><diffuse><color>0 0 1 1</color></diffuse><transparent opaque=\"A_ZERO\">"
                 "<color>0 0 0 0.25</color></transparent></blinn>"),
       {0, 0, 1, 0.75f}},
      {"RGB_ONE",
       Technique("<blinn><diffuse><color>0 0 1 1</color></diffuse><transparent opaque=\"RGB_ONE\">"
                 "<color>1 1 1</color></transparent><transparency><float>0.55</float>"
                 "</transparency></blinn>"),
       {0, 0, 1, 0.55f}},
      {"the diffuse alpha counts too",
       Technique("<phong><diffuse><color>1 1 0 0.5</color></diffuse><transparency><float>0.5"
                 "</float></transparency></phong>"),
       {1, 1, 0, 0.25f}},
      {"a colour's own alpha of 0 is drawn opaque",
       Technique("<phong><diffuse><color>0.5 0.5 0.5 0</color></diffuse></phong>"),
       {0.5f, 0.5f, 0.5f, 1}},
      {"inverted transparency: alpha 0 is drawn opaque",
       Technique("<phong><diffuse><color>1 0 1 1</color></diffuse><transparent><color>1 1 1 1"
                 "</color></transparent><transparency><float>0</float></transparency></phong>"),
       {1, 0, 1, 1}},
      {"alpha just below 0.05 is drawn opaque",
       Technique("<phong><diffuse><color>1 0 1 1</color></diffuse><transparency><float>0.049"
                 "</float></transparency></phong>"),
       {1, 0, 1, 1}},
      {"alpha 0.05 is kept",
       Technique("<phong><diffuse><color>1 0 1 1</color></diffuse><transparency><float>0.05"
                 "</float></transparency></phong>"),
       {1, 0, 1, 0.05f}},
      {"a transparent texture leaves alpha to the image",
       std::string(kChain14) +
           Technique("<phong><diffuse><color>1 0 0 1</color></diffuse><transparent><texture "
                     "texture=\"samp\"/></transparent><transparency><float>0.3</float>"
                     "</transparency></phong>"),
       {1, 0, 0, 1}},
      {"colour through a profile newparam",
       "<newparam sid=\"c\"><float4>0.3 0.3 0.9 1</float4></newparam>" +
           Technique("<phong><diffuse><param ref=\"c\"/></diffuse></phong>"),
       {0.3f, 0.3f, 0.9f, 1}},
      {"colour and transparency through technique newparams",
       "<technique sid=\"t\"><newparam sid=\"c\"><float3>0.3 0.9 0.3</float3></newparam>"
       "<newparam sid=\"o\"><float>0.5</float></newparam><lambert><diffuse><param ref=\"c\"/>"
       "</diffuse><transparency><param ref=\"o\"/></transparency></lambert></technique>",
       {0.3f, 0.9f, 0.3f, 0.5f}},
      {"phong over lambert, over blinn",
       Technique("<blinn><diffuse><color>0 0 1 1</color></diffuse></blinn><lambert><diffuse>"
                 "<color>0 1 0 1</color></diffuse></lambert><phong><diffuse><color>1 0 0 1"
                 "</color></diffuse></phong>"),
       {1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    CModel model;
    Diagnostics d;
    const CMaterial* m = ReadMaterial(model, Document(c.profile), &d);
    // Stops the whole test, not just this case, because the next lines dereference the pointer.
    ASSERT_NE(m, nullptr) << c.name;
    // Compared with a tolerance because an alpha such as 0.75 * 0.8 is computed in floating point
    // and need not equal 0.6f to the last bit.
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(m->diffuse[k], c.diffuse[k], 1e-6f) << c.name << ", component " << k;
    // Checked in both directions: the warning has to appear when alpha was replaced and stay away
    // otherwise. "RGB_ZERO with black is opaque" expects none, since its alpha comes out as 1 - 0
    // = 1 without any replacement.
    const bool madeOpaque = d.Has(DiagCode::kMaterialDrawnOpaque);
    EXPECT_EQ(madeOpaque, std::string(c.name).find("drawn opaque") != std::string::npos)
        << c.name << "\n"
        << AllWarnings(d);
  }
}

// Only the diffuse is drawn: ambient, specular and emission are not read, whatever the
// shading, and a written .mdl keeps them 0. Constant shading shows its emission as the diffuse.
TEST(ColladaMaterials, AmbientSpecularAndEmissionStayZero) {
  // Each colour has its own value, so a result shows which element it was read from: 0.5 can only
  // be the diffuse and 0.1 only the emission. The same text goes inside all four shading elements.
  const char* colours =
      "<emission><color>0.1 0.1 0.1 1</color></emission><ambient><color>0.2 0.2 0.2</color>"
      "</ambient><diffuse><color>0.5 0.5 0.5 1</color></diffuse><specular><color>0.9 0.9 0.9 1"
      "</color></specular>";
  struct Case {
    const char* shading;
    Rgba diffuse;
  } cases[] = {{"phong", {0.5f, 0.5f, 0.5f, 1}},
               {"lambert", {0.5f, 0.5f, 0.5f, 1}},
               {"blinn", {0.5f, 0.5f, 0.5f, 1}},
               {"constant", {0.1f, 0.1f, 0.1f, 1}}};
  for (const Case& c : cases) {
    const std::string shading = c.shading;
    CModel model;
    const CMaterial* m = ReadMaterial(
        model, Document(Technique("<" + shading + ">" + colours + "</" + shading + ">")));
    ASSERT_NE(m, nullptr) << shading;
    // Exact comparison works here because the values are read and not multiplied. The extra
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ((Rgba{m->diffuse[0], m->diffuse[1], m->diffuse[2], m->diffuse[3]}), c.diffuse)
        << shading;
    // Covers the alpha too: the ambient is written with three values, and a reader that filled in
    // alpha 1 for it would fail at k = 3. For constant shading the emission also has to stay 0,
    // although its colour appears as the diffuse.
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(m->ambient[k], 0.0f) << shading << k;
      EXPECT_EQ(m->specular[k], 0.0f) << shading << k;
      EXPECT_EQ(m->emission[k], 0.0f) << shading << k;
    }
  }
}

// The expected name is the image's id, "img", not its file "img.png". In the case where a
// technique's newparam hides the profile's, the outer surface names "other", so a lookup that
// preferred the outer scope would show that name instead.
TEST(ColladaMaterials, TexturesReachTheirImageEveryWay) {
  struct Case {
    const char* name;
    std::string profile;
    std::string effect;  // inside <effect>, before the profile
    // Empty when the reference leads nowhere; the material itself is still expected to exist.
    const char* image;   // the material's textureName
  } cases[] = {
      {"COLLADA 1.4 sampler and surface",
       std::string(kChain14) +
           Technique(
               "<phong><diffuse><texture texture=\"samp\" texcoord=\"UV\"/></diffuse></phong>"),
       "", "img"},
      {"an image id in place of a sampler",
       Technique("<phong><diffuse><texture texture=\"img\" texcoord=\"UV\"/></diffuse></phong>"),
       "", "img"},
      {"blinn",
       std::string(kChain14) +
           Technique("<blinn><diffuse><texture texture=\"samp\"/></diffuse></blinn>"),
       "", "img"},
      {"constant's emission",
       Technique("<constant><emission><texture texture=\"img\"/></emission></constant>"), "",
       "img"},
      {"a sampler whose source is an image",
       "<newparam sid=\"samp\"><sampler2D><source>img</source></sampler2D></newparam>" +
           Technique("<phong><diffuse><texture texture=\"samp\"/></diffuse></phong>"),
       "", "img"},
      {"COLLADA 1.5 sampler",
       "<newparam sid=\"s15\"><sampler2D><instance_image url=\"#img\"/></sampler2D></newparam>" +
           Technique("<lambert><diffuse><texture texture=\"s15\"/></diffuse></lambert>"),
       "", "img"},
      {"a surface named directly",
       std::string(kChain14) + Technique("<phong><diffuse><texture texture=\"surf\"/></diffuse>"
                                         "</phong>"),
       "", "img"},
      {"newparams of the effect",
       Technique("<phong><diffuse><texture texture=\"samp\"/></diffuse></phong>"), kChain14, "img"},
      {"newparams of the technique",
       "<technique sid=\"t\">" + std::string(kChain14) +
           "<phong><diffuse><texture texture=\"samp\"/></diffuse></phong></technique>",
       "", "img"},
      {"the technique's newparam hides the profile's",
       "<newparam sid=\"surf\"><surface><init_from>other</init_from></surface></newparam>"
       "<technique sid=\"t\"><newparam sid=\"surf\"><surface><init_from>img</init_from>"
       "</surface></newparam><newparam sid=\"samp\"><sampler2D><source>surf</source>"
       "</sampler2D></newparam><phong><diffuse><texture texture=\"samp\"/></diffuse></phong>"
       "</technique>",
       "", "img"},
      {"a texture naming nothing",
       Technique("<phong><diffuse><texture texture=\"nothing\"/></diffuse></phong>"), "", ""},
  };
  for (const Case& c : cases) {
    CModel model;
    const CMaterial* m = ReadMaterial(model, Document(c.profile, c.effect));
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_EQ(Utf16ToUtf8(m->textureName.View()), c.image) << c.name;
    // A textured diffuse leaves the colour unset, so the image's alpha decides what is drawn.
    if (*c.image) {
      EXPECT_EQ(m->diffuse[3], 0.0f) << c.name;
    }
  }
}

// Each document has a flaw on a known line, and the warning has to name that line. The material
// has to survive in each case.
TEST(ColladaMaterials, WhatCannotBeShownIsWarnedAboutWithItsLine) {
  struct Case {
    const char* name;
    std::string profile;
    DiagCode warning;
    int line;  // of the element warned about: the effect is on line 4, its profile from 5 on
  } cases[] = {
      {"a sampler whose surface is missing",
       "<newparam sid=\"samp\"><sampler2D>\n<source>nosurf</source></sampler2D></newparam>" +
           Technique("<phong><diffuse><texture texture=\"samp\"/></diffuse></phong>"),
       DiagCode::kTextureChainBroken, 6},
      {"a texture naming nothing",
       Technique("\n<phong><diffuse><texture texture=\"nothing\"/></diffuse></phong>"),
       DiagCode::kTextureChainBroken, 6},
      {"a param naming nothing",
       Technique("<lambert>\n<diffuse><param ref=\"none\"/></diffuse></lambert>"),
       DiagCode::kReferenceMatchesNothing, 6},
      {"no shading element", "<technique sid=\"t\"/>", DiagCode::kEffectSkipped, 4},
      {"no diffuse", Technique("<phong><specular><color>1 1 1 1</color></specular></phong>"),
       DiagCode::kEffectWithoutColour, 4},
      {"an opaque mode nobody knows",
       Technique("<phong><diffuse><color>1 0 0 1</color></diffuse>\n<transparent opaque=\"X\">"
                 "<color>1 1 1 1</color></transparent></phong>"),
       DiagCode::kMaterial, 6},
      {"an alpha made opaque",
       Technique("<phong><diffuse><color>1 0 0 1</color></diffuse>\n\n<transparency><float>0"
                 "</float></transparency></phong>"),
       DiagCode::kMaterialDrawnOpaque, 7},
  };
  for (const Case& c : cases) {
    CModel model;
    Diagnostics d;
    ASSERT_NE(ReadMaterial(model, Document(c.profile), &d), nullptr) << c.name;
    // Without this flag a document that produced no such warning would pass, as the line check in
    // the loop would never run.
    bool found = false;
    for (const Diagnostic& m : d.Messages()) {
      // Other warnings may accompany the expected one and are passed over; every message with the
      // expected code is held to the line.
      if (m.code != c.warning) continue;
      found = true;
      EXPECT_EQ(m.line, c.line) << c.name << ": " << m.reason;
    }
    EXPECT_TRUE(found) << c.name << "\n" << AllWarnings(d);
  }
}

TEST(ColladaMaterials, ImagesOfCollada15) {
  // Two forms of init_from: a <ref> holding a path, and <hex> holding the pixels themselves. The
  // root has no namespace, version or asset element, and reading has to succeed all the same.
  const std::string doc =
      std::string("<COLLADA>") +
      "<library_images><image id=\"a\"><init_from><ref>tex/a.png</ref></init_from></image>"
      "<image id=\"b\"><init_from><hex format=\"PNG\">89504E47</hex></init_from></image>"
      "</library_images></COLLADA>";
  CModel model;
  Diagnostics d;
  // Calls ReadCollada directly because this document has no materials, for which ReadMaterial
  // would return nullptr.
  ASSERT_TRUE(ReadCollada(model, doc, u"/nonexistent/m.dae", &d));
  // The image with embedded pixels still takes its place in the list, with an empty name and one
  // warning, so the order follows the document.
  ASSERT_EQ(model.textures.Count, 2);
  // A texture's name is the path as written, not joined to the document's folder, whereas a
  // material's textureName holds an image id.
  EXPECT_EQ(Utf16ToUtf8(model.Texture(0)->textureName.View()), "tex/a.png");
  EXPECT_TRUE(model.Texture(1)->textureName.Empty());
  EXPECT_EQ(d.Count(DiagCode::kImagePixelsInDocument), 1) << AllWarnings(d);
}

// References that name each other, repeated sids and long texts: every lookup is one step
// through a table, so these finish at once and read only what they need.
TEST(ColladaMaterials, HostileEffectsStayBounded) {
  // 20000 samplers share the sid "s", and each names "s" as its source, so the table meets both
  // duplicates and a reference to itself.
  std::string params;
  for (int i = 0; i < 20000; ++i)
    params += "<newparam sid=\"s\"><sampler2D><source>s</source></sampler2D></newparam>";
  std::string longColour(1 << 20, ' ');
  // The replacement is exactly 16 characters long, so the text keeps its size of 1 << 20 and the
  // loop below can start at 16.
  longColour.replace(0, 16, "0.25 0.5 0.75 1 ");
  // Puts a 9 on even positions and leaves the odd ones as spaces, which adds more than half a
  // million further numbers after the four that count.
  for (size_t i = 16; i + 2 < longColour.size(); i += 2) longColour[i] = '9';
  std::string materials, effects;
  // 5000 materials all point to "fx", an id that 5000 effects share. Comparing each material with
  // each effect would take 25 million steps.
  for (int i = 0; i < 5000; ++i) {
    materials += "<material id=\"m" + std::to_string(i) +
                 "\"><instance_effect url=\"#fx\"/>"
                 "</material>";
    effects += "<effect id=\"fx\"><profile_COMMON>" +
               Technique("<lambert><diffuse><color>0.1 0.1 0.1 1</color></diffuse></lambert>") +
               "</profile_COMMON></effect>";
  }
  struct Case {
    const char* name;
    std::string xml;
  } cases[] = {
      {"a sampler that is its own surface",
       Document(params + Technique("<phong><diffuse><texture texture=\"s\"/></diffuse>"
                                   "</phong>"))},
      {"a surface that names a sampler",
       Document("<newparam sid=\"a\"><surface><init_from>b</init_from></surface></newparam>"
                "<newparam sid=\"b\"><sampler2D><source>a</source></sampler2D></newparam>" +
                Technique("<phong><diffuse><texture texture=\"b\"/></diffuse></phong>"))},
      {"a colour a megabyte long",
       Document(Technique("<phong><diffuse><color>" + longColour + "</color></diffuse></phong>"))},
      {"many materials of one id's many effects",
       std::string("<COLLADA><library_effects>") + effects +
           "</library_effects><library_materials>" + materials + "</library_materials></COLLADA>"},
  };
  // No time limit is checked here; work that grew out of bounds would show as a test that runs
  // very long. The last document has many materials, so this loop cannot use ReadMaterial, and it
  // asks for at least one material without fixing the number.
  for (const Case& c : cases) {
    CModel model;
    Diagnostics d;
    ASSERT_TRUE(ReadCollada(model, c.xml, u"/nonexistent/m.dae", &d)) << c.name;
    ASSERT_GE(model.materials.Count, 1) << c.name;
  }
  CModel model;
  // The checks from here on pick documents by their position in `cases`, so new cases belong at
  // the end of the table.
  const CMaterial* m = ReadMaterial(model, cases[2].xml);
  ASSERT_NE(m, nullptr);
  // Only the first four numbers may count; a reader that ran on into the rest would bring in a 9.
  EXPECT_EQ((Rgba{m->diffuse[0], m->diffuse[1], m->diffuse[2], m->diffuse[3]}),
            (Rgba{0.25f, 0.5f, 0.75f, 1}));
  CModel self;
  ASSERT_NE(ReadMaterial(self, cases[0].xml), nullptr);
  // The sampler leads back to itself and never to a surface or an image, so the name stays empty.
  EXPECT_TRUE(self.Material(0)->textureName.Empty());
  // The chain takes its fixed steps and ends at "b", which names no image.
  CModel named;
  ASSERT_NE(ReadMaterial(named, cases[1].xml), nullptr);
  EXPECT_EQ(Utf16ToUtf8(named.Material(0)->textureName.View()), "b");
}

}  // namespace
}  // namespace tess
