#pragma once
// Private declarations of the shader compiler (ShaderCompiler*.cpp and its tests).

#include <string>

namespace d3dx::detail {

// The HLSL text of one file as the front end takes it when one entry point is compiled: effect-file
// syntax blanked out (technique blocks, texture and shader-object declarations, sampler_state
// initialisers), `const` dropped from globals that are not static (they are constants the
// application sets), and flat initialiser lists of vector and matrix arrays grouped per element.
// Lines keep their numbers; text the rules do not recognise is left as it stands.
std::string PrepareShaderSource(const std::string& text);

// A fault of a preprocessed source that the front end cannot take (it crashes on some): a global variable
// declared twice, a '[' whose contents are not one expression closed by ']', or a parameter of the
// entry point without a name. The error message; empty when there is none.
std::string FindSourceFault(const std::string& text, const std::string& entryPoint);

} // namespace d3dx::detail
