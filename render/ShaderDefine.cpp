/*
 * Builds the shader define list on first use and replaces entries by name.
 */
#include "render/ShaderDefine.h"

std::vector<ShaderDefine>& GlobalShaderDefines() {
    static std::vector<ShaderDefine> defines;
    return defines;
}

void SetGlobalShaderDefine(const WString& name, const WString& value) {
    std::vector<ShaderDefine>& defines = GlobalShaderDefines();
    for (auto it = defines.begin(); it != defines.end(); ++it) {
        if (EqualsNoCase(it->name, name)) {
            // Erasing invalidates the loop's iterators, so the break must follow at once.
            defines.erase(it);
            break;
        }
    }
    defines.push_back({name, value});
}
