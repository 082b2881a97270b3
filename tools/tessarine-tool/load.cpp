#include "load.h"

#include "app/document.h"
#include "load_dae.h"

namespace tool {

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
