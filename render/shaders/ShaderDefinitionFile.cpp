// ShaderDefinition: reading ".KXS" files. The nesting of the XML is not used: a Technique belongs to the
// last style so far, a Pass and a Define to the last technique of that style, a Fragment to the last
// pass of that technique.

#include "core/Logger.h"
#include "core/ResourceFactory.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderCompiler.h"
#include "render/shaders/ShaderDefinition.h"
#include "render/shaders/ShaderInstance.h"
#include "render/shaders/ShaderXml.h"

#include <algorithm>

using namespace d3d9;

namespace {

// Keeps the low eight bits instead of clamping: 300 becomes 44 and -1 becomes 255.
std::uint8_t LowByte(const WString& value) {
    return static_cast<std::uint8_t>(ToInt(value, 0) & 0xFF);
}

// The value is read as a number, so 2 or -1 sets the flag just as 1 does.
bool Flag(const WString& value) {
    return ToInt(value, 0) != 0;
}

// The stage digit of "TSSProject0" ... "TSSTransform3" after the prefix; -1 when the name is not one.
int StageOf(const WString& attribute, const char* prefix) {
    // The length must be exactly the prefix and one character. "TSSProject2" gives 2,
    // "TSSProject10" fails on its length and "TSSProject4" on its digit. The limit of 3 keeps the
    // result inside the four entries of textureTransformFlags.
    const WString wide = WidenString(prefix);
    if (attribute.size() != wide.size() + 1 || !StartsWithNoCase(attribute, wide)) {
        return -1;
    }
    const char16_t digit = attribute.back();
    return digit >= u'0' && digit <= u'3' ? digit - u'0' : -1;
}

} // namespace

void ShaderDefinition::LoadFile(const WString& path) {
    // Compares with the chain of files still open, not with all files read so far. A file that
    // loads B, which loads the first again, is refused at the third step, while loading B twice in
    // a row is allowed and appends its styles twice.
    const bool cycle = std::any_of(filesBeingRead.begin(), filesBeingRead.end(),
                                   [&path](const WString& file) { return EqualsNoCase(file, path); });
    if (cycle) {
        LogPrintf("D3D9Video: %s loads itself again, the Load is ignored", path);
        return;
    }
    LogDebug("D3D9Video: Loading %s", path);
    const std::string text = ReadWholeFile(path);
    // Pushed before parsing because the element handlers name filesBeingRead.back() in their
    // messages, and a nested Load checks against it. The pop afterwards makes the including file
    // current again.
    filesBeingRead.push_back(path);
    const bool parsed =
        ParseXmlElements(text, [this](const WString& element, const std::vector<XmlAttribute>& attributes) {
            // May come back into LoadFile through a Load element, so the styles of the loaded file
            // are appended at that point, between those of the including file.
            OnStartElement(element, attributes);
        });
    filesBeingRead.pop_back();
    if (!parsed) {
        LogPrintf("D3D9Video: %s contains errors", path);
    }
}

void ShaderDefinition::AppendStyle(const WString& styleName) {
    ShaderStyle& style = styles.emplace_back();
    style.name = styleName;
    style.nameHash = CrcOfWideString(styleName);
    // emplace keeps an existing entry, so with two styles of the same name the hash goes on
    // leading to the first one.
    styleLookup.emplace(style.nameHash, static_cast<std::int32_t>(styles.size() - 1));
}

// The pointer goes straight into the model's vectors and holds only until the next style or
// technique is appended. Call it while a file is being read, since the message needs an entry in
// filesBeingRead.
ShaderTechnique* ShaderDefinition::LastTechnique(const WString& element) {
    if (styles.empty() || styles.back().techniques.empty()) {
        LogPrintf("D3D9Video: %s: %s outside a Technique is ignored", filesBeingRead.back(), element);
        return nullptr;
    }
    return &styles.back().techniques.back();
}

ShaderPass* ShaderDefinition::LastPass(const WString& element) {
    // Logs by itself when there is no technique, so each missing level gives just one message.
    ShaderTechnique* technique = LastTechnique(element);
    if (technique == nullptr) {
        return nullptr;
    }
    if (technique->passes.empty()) {
        LogPrintf("D3D9Video: %s: %s outside a Pass is ignored", filesBeingRead.back(), element);
        return nullptr;
    }
    return &technique->passes.back();
}

void ShaderDefinition::OnStartElement(const WString& element, const std::vector<XmlAttribute>& attributes) {
    if (NameIs(element, "Load")) {
        // After a Load, the last style is the last one the loaded file added, if it added any. A
        // Technique that follows in the including file is attached to that style.
        OnLoad(attributes);
    } else if (NameIs(element, "Style")) {
        ShaderStyle& style = styles.emplace_back();
        // The index is kept for the lookup entry below. A style without a Name attribute keeps
        // hash 0 and gets no entry, so it can be reached only by its index.
        const auto index = static_cast<std::int32_t>(styles.size() - 1);
        for (const XmlAttribute& attribute : attributes) {
            if (NameIs(attribute.name, "Name")) {
                style.name = attribute.value;
                style.nameHash = CrcOfWideString(attribute.value);
                styleLookup.emplace(style.nameHash, index);
            }
        }
    } else if (NameIs(element, "Technique")) {
        if (styles.empty()) {
            LogPrintf("D3D9Video: %s: %s outside a Style is ignored", filesBeingRead.back(), element);
            return;
        }
        ShaderTechnique& technique = styles.back().techniques.emplace_back();
        // A copy taken at reading time: global defines changed later do not reach this technique
        // until the file is read again.
        technique.defines = GlobalShaderDefines();
        for (const XmlAttribute& attribute : attributes) {
            if (NameIs(attribute.name, "DetailID")) {
                technique.detailId = ToInt(attribute.value, 0);
            }
        }
    } else if (NameIs(element, "Pass")) {
        if (ShaderTechnique* technique = LastTechnique(element)) {
            ShaderPass& pass = technique->passes.emplace_back();
            for (const XmlAttribute& attribute : attributes) {
                if (NameIs(attribute.name, "Index")) {
                    pass.index = ToInt(attribute.value, 0);
                }
            }
        }
    } else if (NameIs(element, "Define")) {
        if (ShaderTechnique* technique = LastTechnique(element)) {
            for (const XmlAttribute& attribute : attributes) {
                // Each attribute is one define, its name and its value. Fragments compile as soon
                // as they are read, so a Define element affects only the fragments that come after
                // it.
                technique->defines.push_back({attribute.name, attribute.value});
            }
        }
    } else if (NameIs(element, "Fragment")) {
        if (ShaderPass* pass = LastPass(element)) {
            ShaderFragment& fragment = pass->fragments.emplace_back();
            // LastPass has already made sure that the last technique exists, and it is the one
            // holding this pass. OnFragment appends no styles, techniques, passes or fragments, so
            // both references stay valid during the call.
            OnFragment(fragment, styles.back().techniques.back(), attributes);
        }
    }
}

void ShaderDefinition::OnLoad(const std::vector<XmlAttribute>& attributes) {
    for (const XmlAttribute& attribute : attributes) {
        if (!NameIs(attribute.name, "Name")) {
            continue;
        }
        const WString found = ShaderFactory().FindFile(attribute.value, true);
        if (!found.empty()) {
            LoadFile(found);
            continue;
        }
        // A missing file still yields a style, named "Missing", with one technique and no passes.
        // Pass elements that follow in the including file would be added to that technique.
        AppendStyle(u"Missing");
        ShaderTechnique& technique = styles.back().techniques.emplace_back();
        technique.defines = GlobalShaderDefines();
        technique.detailId = 0;
    }
}

// Works through the attributes in file order over the defaults of a new fragment. The order
// matters for the shaders, which are compiled on the spot with the defines gathered so far; the
// state attributes just set their fields.
void ShaderDefinition::OnFragment(ShaderFragment& fragment, const ShaderTechnique& technique,
                                  const std::vector<XmlAttribute>& attributes) {
    for (const XmlAttribute& attribute : attributes) {
        const WString& key = attribute.name;
        const WString& value = attribute.value;
        int stage = -1;
        if (NameIs(key, "Define")) {
            // The attribute's value becomes the define's name, with empty text. Define="PS20" is
            // therefore enough to choose a profile in CompilePixelShader, which looks only at
            // names.
            fragment.defines.push_back({value, WString()});
        } else if (NameIs(key, "VShader") || NameIs(key, "PShader")) {
            const bool vertex = NameIs(key, "VShader");
            ResourceFactory& factory = ShaderFactory();
            const WString path = factory.FindFile(value, false);
            // A shader file that is not found skips just this attribute. The fragment keeps the
            // pointer it had, which is null in a new one.
            if (path.empty()) {
                LogPrintf("%s: %s ^1%s^7 not found while compiling %s!", factory.name, factory.typeName,
                          value, name);
                continue;
            }
            // The defines as they stand at this attribute: later Define attributes are not seen.
            std::vector<ShaderDefine> defines = ownDefines;
            // The order is own, technique, fragment, and the technique's list begins with the
            // global defines. The order is part of the cache key, so changing it would separate
            // shaders that are shared now.
            defines.insert(defines.end(), technique.defines.begin(), technique.defines.end());
            defines.insert(defines.end(), fragment.defines.begin(), fragment.defines.end());
            if (vertex) {
                // Gives back the reference held so far before the pointer is overwritten, or it
                // would be lost. If the compile fails, the pointer becomes null and the fragment
                // has no vertex shader.
                ReleaseVertexShader(fragment.vertexShader);
                fragment.vertexShader = CompileVertexShader(path, defines);
            } else {
                ReleasePixelShader(fragment.pixelShader);
                fragment.pixelShader = CompilePixelShader(path, defines);
            }
        } else if (NameIs(key, "ZWrite")) {
            fragment.depthWrite = Flag(value) ? 1 : 0;
        } else if (NameIs(key, "SeperateAlphaBlend")) {
            fragment.separateAlphaBlend = Flag(value) ? 1 : 0;
        } else if (NameIs(key, "SrcBlendAlpha")) {
            // An unknown name is not skipped: UNKNOWN_STATE_NAME replaces the default here and in
            // the other fields filled from the state tables.
            fragment.srcBlendAlpha = ParseBlendFactor(value);
        } else if (NameIs(key, "DestBlendAlpha")) {
            fragment.destBlendAlpha = ParseBlendFactor(value);
        } else if (NameIs(key, "BlendOpAlpha")) {
            fragment.blendOpAlpha = ParseBlendOperation(value);
        } else if (NameIs(key, "AlphaBlend")) {
            fragment.alphaBlend = Flag(value) ? 1 : 0;
        } else if (NameIs(key, "SrcBlend")) {
            fragment.srcBlend = ParseBlendFactor(value);
        } else if (NameIs(key, "DestBlend")) {
            fragment.destBlend = ParseBlendFactor(value);
        } else if (NameIs(key, "BlendOp")) {
            fragment.blendOp = ParseBlendOperation(value);
        } else if (NameIs(key, "ZTest")) {
            fragment.depthTest = ParseComparison(value);
        } else if (NameIs(key, "AlphaTest")) {
            fragment.alphaTest = ParseComparison(value);
        } else if (NameIs(key, "RefAlpha")) {
            fragment.alphaRef = LowByte(value);
        } else if (NameIs(key, "StencilEnable")) {
            fragment.stencilEnable = Flag(value) ? 1 : 0;
        } else if (NameIs(key, "StencilFail")) {
            fragment.stencilFail = ParseStencilOperation(value);
        } else if (NameIs(key, "StencilZFail")) {
            fragment.stencilDepthFail = ParseStencilOperation(value);
        } else if (NameIs(key, "StencilPass")) {
            fragment.stencilPass = ParseStencilOperation(value);
        } else if (NameIs(key, "StencilTest")) {
            fragment.stencilTest = ParseComparison(value);
        } else if (NameIs(key, "StencilEnable2")) {
            // Names ending in 2 belong to the back faces and fill the separate set of back stencil
            // fields.
            fragment.twoSidedStencil = Flag(value) ? 1 : 0;
        } else if (NameIs(key, "StencilFail2")) {
            fragment.backStencilFail = ParseStencilOperation(value);
        } else if (NameIs(key, "StencilZFail2")) {
            fragment.backStencilDepthFail = ParseStencilOperation(value);
        } else if (NameIs(key, "StencilPass2")) {
            fragment.backStencilPass = ParseStencilOperation(value);
        } else if (NameIs(key, "StencilTest2")) {
            fragment.backStencilTest = ParseComparison(value);
        } else if (NameIs(key, "RefStencil")) {
            fragment.stencilRef = LowByte(value);
        } else if (NameIs(key, "StencilMask")) {
            fragment.stencilMask = LowByte(value);
        } else if (NameIs(key, "StencilWriteMask")) {
            fragment.stencilWriteMask = LowByte(value);
        } else if (NameIs(key, "Culling")) {
            // Unlike the table lookups, an unknown culling name changes nothing, so the default
            // CCW stays.
            if (NameIs(value, "CCW")) {
                fragment.culling = D3DCULL_CCW;
            } else if (NameIs(value, "CW")) {
                fragment.culling = D3DCULL_CW;
            } else if (NameIs(value, "None")) {
                fragment.culling = D3DCULL_NONE;
            }
        } else if (NameIs(key, "ZBias")) {
            fragment.depthBias = ToFloat(value, 0);
        } else if (NameIs(key, "ZSlopeBias")) {
            fragment.slopeDepthBias = ToFloat(value, 0);
        } else if ((stage = StageOf(key, "TSSProject")) >= 0) {
            // The value is not read; the presence of the attribute sets the bit. Both kinds of
            // stage attribute are ORed together, so their order does not matter: TSSTransform0="2"
            // with TSSProject0 gives 2 | 256 = 258.
            fragment.textureTransformFlags[static_cast<std::size_t>(stage)] |= D3DTTFF_PROJECTED;
        } else if ((stage = StageOf(key, "TSSTransform")) >= 0) {
            fragment.textureTransformFlags[static_cast<std::size_t>(stage)] |=
                static_cast<std::uint32_t>(ToInt(value, 0));
        } else if (NameIs(key, "ClipPlane")) {
            fragment.clipPlanes.push_back(ShaderVarSet::GetVariableId(value));
        } else {
            // Any other attribute becomes a define with its own name and value, including stage
            // names that StageOf rejects, such as "TSSProject7". It reaches only the shader
            // attributes to its right.
            fragment.defines.push_back({key, value});
        }
    }
    // Without a device the capabilities count as 0, so the replacement below is not made.
    const DWORD miscCaps = device != nullptr ? device->caps.PrimitiveMiscCaps : 0;
    // With Add, these factors give source * 0 + target * 1, which leaves the colour as it was.
    // Switching off colour writes has the same result without blending, while depth and stencil
    // are still written. The test waits until after the loop because the three attributes may come
    // in any order, and it needs a device that supports the colour write mask.
    if (fragment.alphaBlend != 0 && fragment.srcBlend == D3DBLEND_ZERO &&
        fragment.destBlend == D3DBLEND_ONE && (miscCaps & D3DPMISCCAPS_COLORWRITEENABLE) != 0) {
        fragment.colourWriteMask = 0;
        fragment.alphaBlend = 0;
    }
}
