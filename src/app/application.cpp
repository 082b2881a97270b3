/*
 * Runs the program from backend choice to exit code; the platform layer must be up before
 * CApplication is constructed, and the hook set before Create.
 */
#include "app/application.h"

#include <cstdlib>
#include <cstring>

namespace tess {

bool CApplication::Create() {
  // Without a hook, creation counts as successful.
  return createHook ? createHook(*this) : true;
}

PlatformOptions PlatformOptionsFromEnvironment() {
  PlatformOptions o;
  const char* backend = std::getenv("TESS_BACKEND");
  // Exact match: "Headless" or an unset variable selects sdl.
  o.backend =
      backend && std::strcmp(backend, "headless") == 0 ? BackendKind::kHeadless : BackendKind::kSdl;
  return o;
}

int RunApplication(const PlatformOptions& options,
                   std::function<bool(CApplication&)> createWindows) {
  if (!Platform::Init(options)) return kNoDisplayExitCode;
  // Lives until the process ends, as every window object does.
  CApplication* app = new CApplication();
  app->createHook = std::move(createWindows);
  if (!app->Create()) {
    // Init has succeeded, so this early exit must also stop the layer.
    Platform::Shutdown();
    return 1;
  }
  int code = Platform::Get().Run();
  Platform::Shutdown();
  return code;
}

}  // namespace tess
