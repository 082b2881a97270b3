/*
 * Turns the program's arguments into a CommandLine and builds the texts printed for --help and
 * --version. The parser makes one pass from left to right, stops at the first argument it cannot
 * accept and puts the reason in the error field. It opens no file and prints nothing, so a caller
 * must look at error before it uses the other fields. The usage text takes its list of model
 * extensions from the format table behind ExtensionsOf.
 */
#include "app/command_line.h"

#include "app/document.h"

namespace tess {

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine c;
  // Cleared by "--". The option tests below ask it first, so from then on a second "--" or a name
  // such as "-x.mdl" counts as a file.
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options && a == "--") {
      options = false;
    } else if (options && (a == "--help" || a == "-h")) {
      c.help = true;
    } else if (options && (a == "--version" || a == "-V")) {
      c.version = true;
    } else if (options && (a == "--ani" || a.rfind("--ani=", 0) == 0)) {
      // Length tells the two forms apart: "--ani" has 5 characters, so anything longer is
      // "--ani=..." and the file name starts at index 6. For "--ani=" alone, substr(6) is an empty
      // string, which the check after the loop turns into an error.
      if (a.size() > 5) {
        c.animations.push_back(a.substr(6));
      } else if (i + 1 < args.size()) {
        // Takes the next argument whatever it looks like; stepping i keeps the loop from reading
        // it again as an option or model.
        c.animations.push_back(args[++i]);
      } else {
        c.error = "--ani needs a file";
      }
    } else if (options && a.size() > 1 && a[0] == '-') {
      // The size test keeps a lone "-" out of here; it is taken as a file name.
      c.error = "unknown option '" + a + "'";
    } else if (c.model.empty()) {
      c.model = a;
    } else {
      c.error = "more than one model file ('" + c.model + "', '" + a + "')";
    }
    if (!c.error.empty()) break;
  }
  if (c.error.empty()) {
    // Catches both "--ani=" and an empty argument after "--ani".
    for (const std::string& ani : c.animations)
      if (ani.empty()) c.error = "--ani needs a file";
  }
  return c;
}

std::string UsageText() {
  return "usage: tessarine [MODEL] [--ani FILE.ani ...] [--help] [--version]\n"
         "\n"
         "Shows a skinned, animated model (" +
         ExtensionsOf(FileRole::kModel) +
         ") toon-shaded and plays its animations.\n"
         "Without MODEL the bundled peacock opens. Paths are relative to the current\n"
         "directory; config.ini is read from it at start and written to it on exit.\n"
         "\n"
         "  MODEL             the model file to open\n"
         "  --ani FILE.ani    an animation to add to the model (repeatable, in order)\n"
         "  --help            this text\n"
         "  --version         the version\n"
         "  --                the arguments after it are file names, even with a leading '-'\n"
         "\n"
         "Mouse and keys in the 3D view:\n"
         "  right drag        turn the model\n"
         "  left drag         move the view\n"
         "  wheel             zoom\n"
         "  space             full view (the 3D view alone, over the whole screen) and back\n"
         "  f                 frame the model again\n"
         "  p                 pause and resume the animation\n"
         "  , .  or arrows    one clock step back / forward (0.06 s; pauses first)\n"
         "  Home              back to the clip's start\n"
         "  [ ]               slower / faster: 1/4x, 1/2x, 1x, 2x, 4x\n"
         "  b                 show or hide the skeleton (joints and bones)\n"
         "  s                 screenshot of the 3D view as PNG beside config.ini\n"
         "The time, the clip's length and the speed show in the view while paused, at a\n"
         "speed other than 1x, and for two seconds after a playback key. The playback\n"
         "keys, b and s work wherever the focus is, but not while a dialog is open.\n"
         "\n"
         "Menu (left column): open model, write model, open animation, write animation;\n"
         "the list below it picks the animation that plays (write animation writes the\n"
         "highlighted one). Files dropped on the window open as the menu would open them.\n"
         "When an open gave warnings, the title bar says how many; click there to read them.\n"
         "\n"
         "File dialog: type a name or a path (~/ for the home folder) and press Enter;\n"
         "a folder opens, '..' goes up; Escape cancels, Tab moves between the list, the\n"
         "name and the buttons, arrow keys move in the list.\n"
         "\n"
         "Exit status: 0 after an orderly close (also on SIGTERM, SIGINT, SIGHUP), 1 when\n"
         "a file named on the command line cannot be opened or the display is lost,\n"
         "2 for a bad command line or no display.\n";
}

std::string VersionText() {
  return "Tessarine ver1.51\n";
}

}  // namespace tess
