#pragma once
// A define handed to the shader compiler, and the program's global define list that every shader
// technique starts from. Main thread only.

#include "core/EngineString.h"

#include <vector>

struct ShaderDefine {
    WString name;
    WString value;

    bool operator==(const ShaderDefine& other) const = default;
};

// Empty at start; lives for the process.
std::vector<ShaderDefine>& GlobalShaderDefines();
// Removes a define of that name (ignoring case), then appends the new one at the end.
void SetGlobalShaderDefine(const WString& name, const WString& value);
