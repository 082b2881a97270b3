// The glTF library's implementation, compiled here rather than linked from its shared
// library, so that the sanitizer and fuzzing builds instrument it too. Images are neither
// decoded (the renderer does that) nor read from external files (the renderer loads them by
// name); the import hands tinygltf its own file callbacks and image callback.
#define TINYGLTF_IMPLEMENTATION
#include "gltf/tinygltf_config.h"
