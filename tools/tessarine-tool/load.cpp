/*
 * Opens models and adds clips for the verbs, and prints what went wrong. LoadModelFile and
 * OpenModelFiles both go through OpenWithProgress, but the first leaves the messages in the
 * caller's diag while the second prints them itself.
 */
#include "load.h"

#include "app/document.h"
#include "load_dae.h"

namespace tool {

std::string BaseName(const std::string& path) {
  // "models/a.glb" gives "a.glb", and a path that ends in a slash gives an empty name.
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
    // r.path names the file that failed. If it differs from the model's path, an animation was at
    // fault and the message says so.
    std::fprintf(stderr, "tessarine-tool %s: cannot load %s'%s'\n", verb,
                 r.path == utf8Path ? "" : "animation ", r.path.c_str());
  }
  return r.ok();
}

bool TakeClipFiles(const char* verb, const std::vector<std::string>& args, size_t* i,
                   std::vector<std::string>* clips) {
  // The list may already hold files from an earlier option, so success is judged by growth.
  const size_t before = clips->size();
  // A lone "-" counts as a file. With --clips a.ani b.ani --json and *i at 0, the loop stops with
  // *i at 2.
  while (*i + 1 < args.size() && !(args[*i + 1].size() > 1 && args[*i + 1][0] == '-'))
    clips->push_back(args[++*i]);
  if (clips->size() > before) return true;
  std::fprintf(stderr, "tessarine-tool %s: --clips needs at least one file\n", verb);
  return false;
}

bool AddClipFiles(const char* verb, const std::vector<std::string>& clips, tess::CModel& model,
                  bool report) {
  for (const std::string& file : clips) {
    // Fresh for each file, so earlier warnings are not printed again.
    tess::Diagnostics diag;
    int added = 0;
    const tess::DocumentResult r = tess::OpenClips(&model, file, &diag, &added);
    PrintDiagnostics(diag, stderr);
    if (!r.ok()) {
      std::fprintf(stderr, "tessarine-tool %s: cannot add the clips of '%s'\n", verb, file.c_str());
      return false;
    }
    if (report) std::printf("clips: %d from %s\n", added, file.c_str());
  }
  return true;
}

void PrintDiagnostics(const tess::Diagnostics& diag, FILE* out) {
  for (const tess::Diagnostic& d : diag.Messages()) {
    const char* kind = d.kind == tess::Diagnostic::Kind::kError ? "error" : "warning";
    // Messages without a positive line number leave that part out.
    if (d.line > 0)
      std::fprintf(out, "%s:%d: %s: %s\n", d.file.c_str(), d.line, kind, d.reason.c_str());
    else
      std::fprintf(out, "%s: %s: %s\n", d.file.c_str(), kind, d.reason.c_str());
  }
}

}  // namespace tool
