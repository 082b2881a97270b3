// The GL objects the two frame passes draw with: screen-sized targets, the scene uniform
// buffer, the SkinVertex layout, the four programs, the sampler, the fixed pipeline states
// and the full-screen quad. Made once, kept for the life of the renderer, and used only while
// the renderer's context is current (vertex arrays and framebuffers are not shared between
// contexts).
#pragma once

#include <epoxy/gl.h>

#include <cstddef>
#include <string>

#include "anim/skin_vertex.h"

namespace tess {

// Byte image of the scene uniform block: MatWorld, MatView, MatProj (each transposed on
// upload), then the light position and 1.0.
constexpr size_t kSceneImageSize = 208;

// Every step that can fail, by the text shown when it does (spelling kept as the texts have
// always been shown).
namespace device_step {
inline constexpr const char* kCreateDevice = "D3DX11CreateDevice Error";
inline constexpr const char* kCreateSwapChain = "Create SwapChain";
inline constexpr const char* kGetBackBuffer = "GetBackBuffer";
inline constexpr const char* kCreateRenderTargetView = "Create RenderTargetView";
inline constexpr const char* kDiffuseTexture = "Create Diffuse Texture";
inline constexpr const char* kDiffuseView = "Create Diffuse Shader Reource View";
inline constexpr const char* kDiffuseTarget = "Create Diffuse Render Target View";
inline constexpr const char* kGdiTexture = "Create GDI Texture";
inline constexpr const char* kGdiView = "Create GDI Shader Reource View";
inline constexpr const char* kGdiTarget = "Create GDI Render Target View";
inline constexpr const char* kDepthBuffer = "Create Depth Buffer";
inline constexpr const char* kDepthStencilView = "Create Depth Stencil View";
inline constexpr const char* kDepthTexture = "Create Depth Texture";
inline constexpr const char* kDepthView = "Create Depth Shader Reource View";
inline constexpr const char* kDepthTarget = "Create Depth Render Target View";
inline constexpr const char* kConstantBuffer = "Create Constant Buffer";
inline constexpr const char* kInputLayout = "Create Input Layout(1)";
inline constexpr const char* kVertexShader1 = "Compile Vertex Shader1";
inline constexpr const char* kVertexShader2 = "Compile Vertex Shader2";
inline constexpr const char* kPixelShader1 = "Compile Pixel Shader1";
inline constexpr const char* kPixelShader2 = "Compile Pixel Shader2";
}  // namespace device_step

// Environment variable naming one step's text: that step then fails, so tests can see the
// failure path. Never set outside tests.
constexpr const char* kFailDeviceStepVariable = "TESS_FAIL_DEVICE_STEP";

struct CDevice {
  CDevice() = default;
  ~CDevice();
  CDevice(const CDevice&) = delete;
  CDevice& operator=(const CDevice&) = delete;

  // Builds everything at the given target size; the GL context must be current. False with
  // the failing step's text in failedStep (and, for a program, the compiler log in detail).
  bool Init(int width, int height, std::string* failedStep, std::string* detail = nullptr);

  // Binds vertex buffer `buffer` (SkinVertex records) to the input layout.
  void SetVertexBuffer(GLuint buffer) const;

  int bufferWidth = 0;
  int bufferHeight = 0;
  bool clipControl = false;  // glClipControl is used; otherwise the programs map clip space

  // The composite target of the normal view (what a window shows).
  GLuint backBuffer = 0;        // RGBA8 texture
  GLuint backBufferTarget = 0;  // framebuffer
  // Model pass colour target.
  GLuint diffuseTexture = 0;  // RGBA8
  // The second colour target: the full view composites into it and copies it out.
  GLuint gdiTexture = 0;  // RGBA8
  GLuint gdiTarget = 0;   // framebuffer
  // Depth buffer of the model pass, a 32-bit float texture so it can be read.
  GLuint depthBuffer = 0;
  // The per-pixel depth the composite pass finds outlines in.
  GLuint depthTexture = 0;  // RGBA32F
  // Model pass framebuffer: diffuseTexture (0), depthTexture (1), depthBuffer.
  GLuint modelTarget = 0;

  GLuint constantBuffer1 = 0;  // kSceneImageSize bytes
  GLuint inputLayout = 0;      // vertex array object with the SkinVertex attributes
  GLuint vertexShader1 = 0, vertexShader2 = 0, pixelShader1 = 0, pixelShader2 = 0;
  GLuint modelProgram = 0;      // vertexShader1 + pixelShader1
  GLuint compositeProgram = 0;  // vertexShader2 + pixelShader2
  GLuint sampler = 0;
  GLuint quadVertexBuffer = 0;  // four SkinVertex records, drawn as a strip
  // 1 x 1 transparent black: what "no texture" samples as, (0, 0, 0, 0).
  GLuint emptyTexture = 0;
};

// One program stage from GLSL 3.30 core source (the clip fix-up defined when asked); 0 with
// the compiler's log on failure. The context must be current.
GLuint CompileShader(GLenum kind, const char* source, bool clipFixup, std::string* log);
// Links the two stages and binds the constant blocks and samplers to their slots; 0 with the
// linker's log on failure.
GLuint LinkProgram(GLuint vertex, GLuint pixel, std::string* log);

// The four vertices of the full-screen quad: (0, 0) texture coordinate at the top left.
extern const SkinVertex kQuadVertices[4];

// Reports a failed device step as the program always has (message box with caption "Error"
// when windows may be shown, standard error otherwise) and ends the process with code 1.
[[noreturn]] void FailDeviceStep(const std::string& text, bool allowWindow);
// Who shows that report. The default writes "Error: text" to standard error; the viewer
// installs its message box. The renderer itself knows no window library, so programs that
// only render off screen do not load one.
using DeviceFailureReport = void (*)(const std::string& text, bool allowWindow);
void SetDeviceFailureReport(DeviceFailureReport report);

}  // namespace tess
