// The user's settings and "config.ini".
#pragma once

#include <string>
#include <string_view>

#include "platform/text.h"

namespace tess {

class CSettings {
 public:
  CSettings();

  // Applies every recognised line of a config.ini text over the current values.
  bool Load(std::string_view fileContent);
  // Reads the file at utf8Path with Load; false (values unchanged) when it cannot be read.
  bool LoadFile(const std::string& utf8Path);
  // Writes all 33 values to "config.ini" in the current directory.
  bool Save() const;
  bool SaveTo(const std::string& utf8Path) const;
  // The file's bytes as Save writes them.
  std::string Write() const;

  float RotationX = 1.1f;
  float RotationZ = -2.5f;
  float LightPosX = -5.0f;
  float LightPosY = 3.0f;
  float LightPosZ = 5.0f;
  int BKColorA = 255, BKColorR = 140, BKColorG = 110, BKColorB = 110;
  int TextColorA = 255, TextColorR = 200, TextColorG = 180, TextColorB = 180;
  int BarColorA = 255, BarColorR = 100, BarColorG = 70, BarColorB = 70;
  int ViewerBKColorA = 255, ViewerBKColorR = 220, ViewerBKColorG = 220, ViewerBKColorB = 220;
  int MenuBKColorA = 255, MenuBKColorR = 110, MenuBKColorG = 80, MenuBKColorB = 80;
  int MenuTextColorA = 255, MenuTextColorR = 220, MenuTextColorG = 200, MenuTextColorB = 200;
  TextBuffer ModelPath;
  TextBuffer ExtModel;
  TextBuffer ExtAnim;
  TextBuffer ExtDae;
};

}  // namespace tess
