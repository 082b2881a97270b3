#include "load.h"

#include "app/document.h"
#include "load_dae.h"

namespace tool {

bool HasExtension(const std::string& path, const std::string& ext) {
  if (path.size() < ext.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    char a = path[path.size() - ext.size() + i];
    char b = ext[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool LoadModelFile(tess::CModel& model, const std::string& utf8Path, tess::Diagnostics* diag) {
  return OpenWithProgress(model, utf8Path, {}, diag).ok();
}

bool OpenModelFiles(const char* verb, const std::string& utf8Path,
                    const std::vector<std::string>& animations, tess::CModel& model,
                    bool printWarnings) {
  tess::Diagnostics diag;
  const tess::DocumentResult r = OpenWithProgress(model, utf8Path, animations, &diag);
  if (r.ok() && !printWarnings) return true;
  PrintDiagnostics(diag, stderr);
  if (!r.ok()) {
    std::fprintf(stderr, "tessarine-tool %s: cannot load %s'%s'\n", verb,
                 r.path == utf8Path ? "" : "animation ", r.path.c_str());
  }
  return r.ok();
}

void PrintDiagnostics(const tess::Diagnostics& diag, FILE* out) {
  for (const tess::Diagnostic& d : diag.Messages()) {
    const char* kind = d.kind == tess::Diagnostic::Kind::kError ? "error" : "warning";
    if (d.line > 0)
      std::fprintf(out, "%s:%d: %s: %s\n", d.file.c_str(), d.line, kind, d.reason.c_str());
    else
      std::fprintf(out, "%s: %s: %s\n", d.file.c_str(), kind, d.reason.c_str());
  }
}

}  // namespace tool
