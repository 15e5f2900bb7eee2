// D3D9Video: creation of textures, buffers, vertex formats and depth-stencil surfaces; binding of
// streams, index buffers, vertex formats, shaders and textures; the resource lists.

#include "core/Logger.h"
#include "render/PluginTextureLink.h"
#include "render/d3d9/D3D9Buffers.h"
#include "render/d3d9/D3D9MeshBuilder.h"
#include "render/d3d9/D3D9Texture.h"
#include "render/d3d9/D3D9Video.h"
#include "render/shaders/ShaderInstance.h"

#include <algorithm>
#include <bit>
#include <limits>

using namespace d3d9;

namespace {

// Values above 2147483647 saturate instead of turning negative: 0xFFFFFFFF becomes 2147483647.
std::int32_t ToInt32(std::uint32_t value) {
    return static_cast<std::int32_t>(
        std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
}

// Geometry buffers: write-only and managed; dynamic ones in the default pool; without hardware vertex
// processing in system memory.
void BufferUsage(bool dynamic, bool hardware, DWORD& usage, D3DPOOL& pool) {
    usage = D3DUSAGE_WRITEONLY;
    pool = D3DPOOL_MANAGED;
    if (dynamic) {
        usage |= D3DUSAGE_DYNAMIC;
        // Direct3D 9 refuses dynamic usage in the managed pool, so the flag and the pool have to
        // change together.
        pool = D3DPOOL_DEFAULT;
    }
    if (!hardware) {
        usage |= D3DUSAGE_SOFTWAREPROCESSING;
        // This test comes last so that it overrides the pool chosen above: a dynamic buffer
        // without hardware processing keeps its dynamic flag but ends in system memory.
        pool = D3DPOOL_SYSTEMMEM;
    }
}

template <class T>
void EraseFirst(std::vector<T*>& list, const T* item) {
    // An item that is not in the list leaves it unchanged. The object itself is not deleted, and
    // the remaining entries keep their order.
    const auto found = std::find(list.begin(), list.end(), item);
    if (found != list.end()) {
        list.erase(found);
    }
}

} // namespace

// The list is a function-local static, so all D3D9Video objects share it. SetTexture fills it,
// ReportToLinkedTextures reads it after a draw and SetShader empties it.
std::vector<PluginTextureLink*>& D3D9Video::LinkedTextures() {
    static std::vector<PluginTextureLink*> linked;
    return linked;
}

// Usage and pool are settled first, because the format choice and the data object depend on them.
// The caller receives a Texture wrapped around the data object. The result is null without a
// device, for a type outside the switch, or when a flat or cube texture finds no usable format.
Texture* D3D9Video::CreateTexture(const TextureDesc& description) {
    if (device == nullptr) {
        return nullptr;
    }
    DWORD usage = 0;
    if (description.dynamic != 0) {
        usage |= D3DUSAGE_DYNAMIC;
    }
    if (description.renderTarget != 0) {
        usage |= D3DUSAGE_RENDERTARGET;
    }
    if (description.autoMipmaps != 0) {
        usage |= D3DUSAGE_AUTOGENMIPMAP;
    }
    const auto requested = static_cast<D3DFORMAT>(ToD3DFormat(description.format));
    if (requested == D3DFMT_D32 || requested == D3DFMT_D24S8 || requested == D3DFMT_D16) {
        // Direct3D 9 does not accept render-target and depth-stencil usage on one texture, so a
        // depth format trades the first flag for the second.
        usage = (usage & ~D3DUSAGE_RENDERTARGET) | D3DUSAGE_DEPTHSTENCIL;
    }
    // Render targets and dynamic textures cannot live in the managed pool. Managed textures keep a
    // system-memory copy and so survive a device reset.
    const D3DPOOL pool =
        description.renderTarget == 0 && description.dynamic == 0 ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;

    D3D9TextureData* holder = nullptr;
    Texture* texture = nullptr;
    switch (description.type) {
        case TEXTURE_FLAT: {
            const D3DFORMAT format = ChooseTextureFormat(*this, usage, D3DRTYPE_TEXTURE, description.format);
            if (format == D3DFMT_UNKNOWN) {
                return nullptr;
            }
            // Only textureWidth and textureHeight are limited to the device's maximum; width and
            // height go through as requested. With a maximum of 4096, a textureWidth of 8192
            // becomes 4096.
            auto* data = new D3D9FlatTextureData(
                this, ToInt32(description.width), ToInt32(description.height),
                ToInt32(std::min<std::uint32_t>(description.textureWidth, caps.MaxTextureWidth)),
                ToInt32(std::min<std::uint32_t>(description.textureHeight, caps.MaxTextureHeight)),
                description.mipLevels, format, usage, pool);
            holder = data;
            texture = new D3D9FlatTexture(data);
            break;
        }
        case TEXTURE_CUBE: {
            if ((caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP) == 0) {
                return nullptr;
            }
            const D3DFORMAT format =
                ChooseTextureFormat(*this, usage, D3DRTYPE_CUBETEXTURE, description.format);
            if (format == D3DFMT_UNKNOWN) {
                return nullptr;
            }
            // A device without mipmapped cube support gets exactly one level, whatever the
            // description asks for.
            const std::uint32_t levels =
                (caps.TextureCaps & D3DPTEXTURECAPS_MIPCUBEMAP) != 0 ? description.mipLevels : 1;
            // Cube faces are square, so width alone gives the edge length and the description's
            // height is not read.
            auto* data = new D3D9CubeTextureData(
                this, ToInt32(std::min<std::uint32_t>(description.width, caps.MaxTextureWidth)), levels,
                format, usage, pool);
            holder = data;
            texture = new D3D9CubeTexture(data);
            break;
        }
        case TEXTURE_VOLUME: {
            const D3DFORMAT format =
                ChooseTextureFormat(*this, usage, D3DRTYPE_VOLUMETEXTURE, description.format);
            auto* data = new D3D9VolumeTextureData(
                this, ToInt32(description.width), ToInt32(description.height),
                ToInt32(description.textureWidth), description.mipLevels, format, usage, pool);
            holder = data;
            texture = new D3D9VolumeTexture(data);
            break;
        }
        default:
            return nullptr;
    }
    if (pool == D3DPOOL_MANAGED) {
        // Direct3D 9 honours a level-of-detail limit on managed textures only. The holder is set
        // by now, since each case either assigns it or returns.
        holder->SetLOD(textureQuality);
    }
    // The list keeps the data object, not the Texture returned to the caller; RemoveTexture takes
    // that same data type.
    textures.push_back(holder);
    return texture;
}

ShaderInstance* D3D9Video::LoadShader(const WString& fileName, const VarTree& defines) {
    auto* shader = new ShaderInstance(this, fileName, defines);
    // A shader without a definition is still returned, so the caller has to check for it. It stays
    // out of the list, and RefreshShaders therefore does not visit it.
    if (shader->definition != nullptr) {
        shaders.push_back(shader);
    }
    return shader;
}

VertexBuffer* D3D9Video::CreateVertexBuffer(std::uint32_t stride, std::uint32_t vertexCount, bool dynamic,
                                            bool hardware) {
    DWORD usage = 0;
    D3DPOOL pool = D3DPOOL_MANAGED;
    BufferUsage(dynamic, hardware, usage, pool);
    auto* buffer = new D3D9VertexBuffer(this, stride, vertexCount, usage, pool);
    vertexBuffers.push_back(buffer);
    return buffer;
}

IndexBuffer* D3D9Video::CreateIndexBuffer(std::uint32_t indexCount, std::uint32_t vertexCount, bool dynamic,
                                          bool hardware) {
    DWORD usage = 0;
    D3DPOOL pool = D3DPOOL_MANAGED;
    BufferUsage(dynamic, hardware, usage, pool);
    D3D9IndexBuffer* buffer = nullptr;
    // The number of vertices, not of indices, decides the index width. A 16-bit index reaches
    // 65535, so 65536 vertices still fit and 65537 need 32-bit indices.
    if (vertexCount > 0x10000) {
        buffer = new D3D9IndexBuffer32(this, indexCount, usage, pool);
    } else {
        buffer = new D3D9IndexBuffer16(this, indexCount, usage, pool);
    }
    indexBuffers.push_back(buffer);
    return buffer;
}

VertexFormat* D3D9Video::CreateVertexFormat(const std::vector<VertexElement>& elements) {
    D3D9VertexDeclaration* shared = nullptr;
    for (D3D9VertexDeclaration* declaration : declarations) {
        // Declarations are shared by content: the first one with an equal element list is reused,
        // and a new one is made only when none matches.
        if (declaration->elements == elements) {
            shared = declaration;
            break;
        }
    }
    if (shared == nullptr) {
        shared = new D3D9VertexDeclaration(this, elements);
        declarations.push_back(shared);
    }
    // Each call returns a new format object, even over a shared declaration. SetVertexFormat
    // compares format pointers, so switching between two such formats still reaches the device.
    return new D3D9VertexFormat(shared);
}

DepthStencilSurface* D3D9Video::CreateDepthStencil(const IntPair& size, PixelFormat format, bool discard,
                                                   VideoResource* matchingTarget,
                                                   std::uint32_t multisampleType,
                                                   std::uint32_t multisampleQuality) {
    if (device != nullptr) {
        // Eviction drops the video-memory copies of managed resources to make room for the
        // surface. They are loaded again from system memory when next used.
        device->EvictManagedResources();
    }
    // A depth-stencil surface must suit the format of the colour target it is used with; without a
    // given target that is the back buffer.
    const D3DFORMAT targetFormat = matchingTarget != nullptr
                                       ? static_cast<D3DFORMAT>(ToD3DFormat(matchingTarget->GetFormat()))
                                       : backBufferFormat;
    DWORD levels = 0;
    if (direct3D != nullptr) {
        direct3D->CheckDeviceMultiSampleType(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, targetFormat,
                                             presentParams.Windowed,
                                             static_cast<D3DMULTISAMPLE_TYPE>(multisampleType), &levels);
    }
    // Quality levels count from 0, so the highest usable one is levels - 1: a request for 8 with 4
    // levels gives 3. The test for 0 also keeps the subtraction from wrapping round.
    const std::uint32_t quality = levels > 0 ? std::min<std::uint32_t>(multisampleQuality, levels - 1) : 0;
    auto* surface = new D3D9DepthStencilSurface(
        this, size[0], size[1], ChooseDepthStencilFormat(*this, targetFormat, format), discard,
        static_cast<D3DMULTISAMPLE_TYPE>(multisampleType), quality);
    depthStencils.push_back(surface);
    return surface;
}

MeshBuilder* D3D9Video::CreateMeshBuilder() {
    return new D3D9MeshBuilder(this);
}

// ---- Bindings ------------------------------------------------------------------------------------

void D3D9Video::SetStreamSource(std::uint32_t stream, VertexBuffer* vertexBuffer) {
    // A null buffer releases this stream and those above it. With three streams bound, a call for
    // stream 1 unbinds 1 and 2 and leaves one entry.
    if (vertexBuffer == nullptr) {
        for (std::size_t i = stream; i < streams.size(); ++i) {
            if (streams[i].buffer != nullptr && device != nullptr) {
                device->SetStreamSource(static_cast<UINT>(i), nullptr, 0, 0);
                // A frequency of 1 is the Direct3D default; without this reset, an instancing
                // divider would carry over to the next buffer on the stream.
                device->SetStreamSourceFreq(static_cast<UINT>(i), 1);
            }
        }
        // The test keeps resize from growing the list when the stream lies past its end.
        if (stream < streams.size()) {
            streams.resize(stream);
        }
        return;
    }
    // Direct3D has no streams beyond its maximum.
    if (stream >= std::max<DWORD>(caps.MaxStreams, 1)) {
        // Stream 0 stays usable even when the device reports a maximum of 0.
        return;
    }
    auto* buffer = static_cast<D3D9VertexBuffer*>(vertexBuffer);
    // vertexOffset counts vertices while the device wants bytes: offset 100 with stride 32 gives
    // 3200. Without STATE_STREAM_OFFSETS the byte offset is 0 and the draw calls add vertexOffset
    // themselves, so it must be applied in only one of the two places.
    const std::uint32_t offset =
        (stateBits & STATE_STREAM_OFFSETS) != 0 ? buffer->vertexOffset * buffer->stride : 0;
    if (streams.size() < stream + 1) {
        // Streams skipped by the growth get default entries.
        streams.resize(stream + 1);
    }
    StreamEntry& entry = streams[stream];
    if (device != nullptr) {
        // The comparison sees the wrapper, not the native buffer inside it. Code that replaces the
        // native buffer must clear the entry first, as UseSoftwareBuffers does.
        if (entry.buffer != buffer || entry.offset != offset) {
            device->SetStreamSource(stream, buffer->buffer, offset, buffer->stride);
        }
        if (entry.frequency != buffer->frequency) {
            device->SetStreamSourceFreq(stream, buffer->frequency);
        }
    }
    entry = {buffer, offset, buffer->frequency};
}

void D3D9Video::SetIndexBuffer(IndexBuffer* buffer) {
    if (buffer == boundIndexBuffer) {
        return;
    }
    boundIndexBuffer = buffer;
    if (device != nullptr) {
        // The buffer's indexOffset plays no part here; DrawIndexed adds it to the start index.
        device->SetIndices(buffer != nullptr ? static_cast<D3D9IndexBuffer*>(buffer)->buffer : nullptr);
    }
}

void D3D9Video::SetVertexFormat(VertexFormat* format) {
    if (format == boundVertexFormat) {
        return;
    }
    boundVertexFormat = format;
    if (device != nullptr) {
        device->SetVertexDeclaration(
            format != nullptr ? static_cast<D3D9VertexFormat*>(format)->declaration->declaration : nullptr);
    }
}

void D3D9Video::SetShader(ShaderInstance* shader, std::uint32_t pass, std::uint32_t styleHash) {
    currentShader = shader;
    currentPass = pass;
    if (shader == nullptr) {
        currentStyle = 0;
    } else if (styleHash != 0) {
        // A nonzero hash selects a style by lookup; 0 takes the index the shader itself reports.
        currentStyle = shader->FindStyleIndex(styleHash);
    } else {
        currentStyle = shader->GetStyleIndex();
    }
    // Links are gathered anew for each shader, so set the shader before its textures. A link noted
    // earlier is dropped here and is not reported to after the draw.
    LinkedTextures().clear();
}

void D3D9Video::SetShaderQuality(std::uint32_t level) {
    shaderQuality = level;
    SetShaderDetail(level);
}

void D3D9Video::SetTextureQuality(std::uint32_t level) {
    // The level is stored as well as applied, because CreateTexture gives it to managed textures
    // made later.
    textureQuality = level;
    for (D3D9TextureData* texture : textures) {
        texture->SetLOD(level);
    }
}

void D3D9Video::ReloadShaders() {
    ReloadAllDefinitions();
    RefreshShaders();
}

void D3D9Video::RefreshShaders() {
    for (ShaderInstance* shader : shaders) {
        shader->Refresh();
    }
}

void D3D9Video::SetTexture(std::uint32_t stage, VideoResource* texture) {
    // Links are noted before the cache test. A texture that is still bound from an earlier shader
    // would otherwise return early and miss the list that SetShader emptied.
    if (texture != nullptr && texture->pluginLink != nullptr) {
        std::vector<PluginTextureLink*>& linked = LinkedTextures();
        if (std::find(linked.begin(), linked.end(), texture->pluginLink) == linked.end()) {
            linked.push_back(texture->pluginLink);
        }
    }
    if (stage < CACHED_TEXTURE_STAGES && textureCache[stage] == texture) {
        return;
    }
    ++renderStats.textureSwitches;
    VideoResource* resolved = texture != nullptr ? texture->GetTexture() : nullptr;
    if (stage < CACHED_TEXTURE_STAGES) {
        // The cache keeps what GetTexture returned, not the argument. A texture that resolves to a
        // different object therefore does not match the test above and is resolved again on each
        // call.
        textureCache[stage] = resolved;
    }
    D3D9TextureData* data = TextureDataOf(resolved);
    if (device != nullptr) {
        device->SetTexture(stage, data != nullptr ? data->GetNative() : nullptr);
    }
    // In Direct3D 9 sampler states belong to the stage, not to the texture, so a new binding has
    // to bring its texture's settings along. The state cache drops those that are already in
    // force.
    SamplerSettings* sampler = SamplerSettingsOf(resolved);
    if (sampler == nullptr) {
        return;
    }
    SetSamplerStateCached(stage, D3DSAMP_ADDRESSU, sampler->addressU);
    SetSamplerStateCached(stage, D3DSAMP_ADDRESSV, sampler->addressV);
    SetSamplerStateCached(stage, D3DSAMP_ADDRESSW, sampler->addressW);
    SetSamplerStateCached(stage, D3DSAMP_MINFILTER, sampler->minFilter);
    SetSamplerStateCached(stage, D3DSAMP_MAGFILTER, sampler->magFilter);
    SetSamplerStateCached(stage, D3DSAMP_MIPFILTER, sampler->mipFilter);
    // The device takes the bias as the bit pattern of a float, not as a converted integer: -1.0 is
    // passed as 0xBF800000.
    SetSamplerStateCached(stage, D3DSAMP_MIPMAPLODBIAS, std::bit_cast<DWORD>(sampler->lodBias));
    SetSamplerStateCached(stage, D3DSAMP_MAXANISOTROPY, sampler->maxAnisotropy);
}

void D3D9Video::UseSoftwareBuffers() {
    for (std::size_t i = 0; i < streams.size(); ++i) {
        D3D9VertexBuffer* buffer = streams[i].buffer;
        // The usage flag marks buffers that are already in software form, so repeated calls do not
        // clone them again.
        if (buffer == nullptr || (buffer->usage & D3DUSAGE_SOFTWAREPROCESSING) != 0) {
            continue;
        }
        buffer->usage |= D3DUSAGE_SOFTWAREPROCESSING;
        buffer->pool = D3DPOOL_SYSTEMMEM;
        buffer->Clone();
        // Buffer and offset would look unchanged to SetStreamSource, which would then skip the
        // device call. Emptying the entry forces the cloned buffer to be bound.
        streams[i] = StreamEntry{};
        SetStreamSource(static_cast<std::uint32_t>(i), buffer);
    }
    auto* indices = static_cast<D3D9IndexBuffer*>(boundIndexBuffer);
    if (indices != nullptr && (indices->usage & D3DUSAGE_SOFTWAREPROCESSING) == 0) {
        indices->usage |= D3DUSAGE_SOFTWAREPROCESSING;
        indices->pool = D3DPOOL_SYSTEMMEM;
        indices->Clone();
        // SetIndexBuffer returns early for the buffer it already holds, so the binding is cleared
        // first, as with the streams.
        boundIndexBuffer = nullptr;
        SetIndexBuffer(indices);
    }
}

// ---- Resource lists ----------------------------------------------------------------------------------

void D3D9Video::RemoveTexture(D3D9TextureData* texture) {
    EraseFirst(textures, texture);
}

void D3D9Video::RemoveVertexBuffer(D3D9VertexBuffer* buffer) {
    EraseFirst(vertexBuffers, buffer);
    ForgetBindings(buffer);
}

void D3D9Video::RemoveIndexBuffer(D3D9IndexBuffer* buffer) {
    EraseFirst(indexBuffers, buffer);
    // ForgetBindings compares untyped addresses, and a base-class pointer may differ from the
    // derived one. The cast yields the pointer type that the binding was stored with.
    ForgetBindings(static_cast<IndexBuffer*>(buffer));
}

void D3D9Video::RemoveDeclaration(D3D9VertexDeclaration* declaration) {
    // Once removed, the declaration can no longer be picked by CreateVertexFormat; the next equal
    // element list creates a new one.
    EraseFirst(declarations, declaration);
}

void D3D9Video::RemoveShader(ShaderInstance* shader) {
    EraseFirst(shaders, shader);
    if (currentShader == shader) {
        // With no current shader, BeginShaderPass returns 0 and the draw calls submit nothing
        // until another shader is set.
        currentShader = nullptr;
    }
}

void D3D9Video::RemoveDepthStencil(D3D9DepthStencilSurface* surface) {
    EraseFirst(depthStencils, surface);
    ForgetBindings(static_cast<VideoResource*>(surface));
}

void D3D9Video::RemoveRenderTarget(D3D9RenderTargetSurface* surface) {
    EraseFirst(renderTargets, surface);
    ForgetBindings(static_cast<VideoResource*>(surface));
}

// This clears only the records kept here and makes no device call. A stale record would be
// harmful: a new resource could receive the same address, look already bound and never reach the
// device.
void D3D9Video::ForgetBindings(const void* resource) {
    for (VideoResource*& texture : textureCache) {
        if (texture == resource) {
            texture = nullptr;
        }
    }
    if (boundRenderTarget == resource) {
        boundRenderTarget = nullptr;
    }
    if (boundDepthStencil == resource) {
        boundDepthStencil = nullptr;
    }
    for (StreamEntry& stream : streams) {
        if (stream.buffer == resource) {
            // The entry is emptied but not erased, because the position in the list is the stream
            // number.
            stream = StreamEntry{};
        }
    }
    if (boundIndexBuffer == resource) {
        boundIndexBuffer = nullptr;
    }
    if (boundVertexFormat == resource) {
        boundVertexFormat = nullptr;
    }
}
