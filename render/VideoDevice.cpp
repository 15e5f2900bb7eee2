/*
 * Holds the device behaviour that does not depend on the graphics API: the two binding stacks, the
 * one-shot draw setup and the table of loaded textures. LoadTexture resolves a name to a path,
 * derives a key from it, and either clones a texture already listed under that key or decodes a
 * new one; both ways end in AddToTable. ForgetTexture undoes that entry, relying on the key
 * AddToTable stored in the texture.
 */
#include "render/VideoDevice.h"

#include "core/Format.h"
#include "core/Logger.h"
#include "core/NameId.h"
#include "core/ResourceFactory.h"
#include "core/files/FileProvider.h"
#include "core/files/FileWriteStream.h"
#include "render/AnimatedTexture.h"
#include "render/DeferredDrawSetup.h"
#include "render/PluginTextureLink.h"
#include "render/TextureDecoders.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

constexpr std::int32_t CRC_OFFSET = 7;
constexpr std::int32_t CRC_START = 16;

// The key of an image that is not a ".KXT" file: the name as the caller gave it, narrowed.
TextureKey NameKey(const WString& name) {
    const std::unique_ptr<char[]> narrow = NarrowString(name);
    return HashNameWithSeed(0, narrow.get(), static_cast<std::int32_t>(name.size()));
}

// The value at offset 7 of a ".KXT" file (0 when the file is shorter).
std::uint32_t StoredCrc(const WString& path) {
    std::unique_ptr<ReadStream> stream(OpenFile(path));
    stream->Skip(CRC_OFFSET);
    return stream->ReadU32();
}

} // namespace

std::uint32_t ComputeTextureCrc(const void* bytes, std::int32_t count) {
    return HashBytes(0, bytes, count);
}

VideoDevice::VideoDevice() {
    // The pops and the Record functions read the top entry without testing for an empty stack, so
    // this bottom entry must stay.
    renderTargetStack.push_back({});
    depthStencilStack.push_back({});
}

VideoDevice::~VideoDevice() = default;

void VideoDevice::Present() {
    RefreshAllLinks(false);
}

void VideoDevice::Clear(float r, float g, float b, float a, float depth, std::uint32_t stencil) {
    Clear(CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL, Colour4{r, g, b, a}, depth, stencil);
}

void VideoDevice::UpdateAnimatedTextures(float dt) {
    AnimatedTexture::UpdateAll(dt);
}

DeferredDrawSetup*& ArmedDrawSetup() {
    // Returned by reference, so callers arm or disarm the setup by assigning to the result.
    static DeferredDrawSetup* armed = nullptr;
    return armed;
}

void RunDeferredDrawSetup() {
    if (DeferredDrawSetup* setup = ArmedDrawSetup()) {
        // Disarmed before the call, so a draw made inside BeforeDraw does not run the same setup
        // again, and a setup armed there is kept for later.
        ArmedDrawSetup() = nullptr;
        setup->BeforeDraw();
    }
}

void VideoDevice::PushRenderTarget(VideoResource* target, std::uint32_t index) {
    // The push must come before the bind: SetRenderTarget ends by recording into the top entry,
    // which would otherwise overwrite the target below.
    renderTargetStack.push_back({target, index});
    SetRenderTarget(target, index);
}

VideoResource* VideoDevice::PopRenderTarget() {
    if (renderTargetStack.size() > 1) {
        renderTargetStack.pop_back();
    }
    // A copy, because binding rewrites the top entry while its values are still needed.
    const RenderTargetEntry top = renderTargetStack.back();
    SetRenderTarget(top.resource, top.index);
    return top.resource;
}

void VideoDevice::PushDepthStencil(VideoResource* surface, std::uint32_t level) {
    depthStencilStack.push_back({surface, level});
    SetDepthStencil(surface, level);
}

VideoResource* VideoDevice::PopDepthStencil() {
    // With only the bottom entry left nothing is removed, and the default surface is bound again.
    if (depthStencilStack.size() > 1) {
        depthStencilStack.pop_back();
    }
    const DepthStencilEntry top = depthStencilStack.back();
    SetDepthStencil(top.resource, top.level);
    return top.resource;
}

Texture* VideoDevice::LoadTexture(const WString& name) {
    return LoadTexture(name, false);
}

Texture* VideoDevice::LoadTexture(const WString& name, bool repairTried) {
    const WString path = TextureFactory().FindFile(name, true);
    TextureKey key = 0;
    if (path.empty()) {
        key = MISSING_TEXTURE_KEY;
    } else if (EndsWithNoCase(name, u"KXT")) {
        key = StoredCrc(path);
        // Keys up to MISSING_TEXTURE_KEY count as no CRC, which also keeps a real file from
        // sharing the missing texture's table entry.
        if (key <= MISSING_TEXTURE_KEY) {
            if (repairTried) {
                // The CRC could not be stored (or the file's CRC is itself 0 to 3): load it this once
                // under its name.
                LogPrintf("%S keeps no CRC; loading it without", ToNarrow(path));
                key = NameKey(name);
            } else {
                LogPrintf("%S has no CRC", ToNarrow(path));
                LogPrintf("Generating CRC for %S", ToNarrow(path));
                WriteTextureCrc(path);
                // The write's result is not needed here: the second pass reads the CRC from the
                // file again, and the true flag stops it from trying another repair.
                return LoadTexture(path, true);
            }
        }
    } else {
        key = NameKey(name);
    }

    const auto found = textureTable.find(key);
    if (found != textureTable.end() && !found->second.textures.empty()) {
        Texture* first = found->second.textures.front();
        Texture* clone = first->Clone();
        // A class that cannot make a second handle answers with itself; a second owner of the same
        // object would delete it twice, so that caller gets a texture of its own.
        if (clone != nullptr && clone != first) {
            return AddToTable(clone, key, path);
        }
    }

    Texture* texture = nullptr;
    if (key == MISSING_TEXTURE_KEY && path.empty()) {
        MissingTextureDecoder decoder;
        texture = decoder.Decode(name, this);
    } else {
        // The name's extension picks the decoder, while the file is read from the path that was
        // found.
        TextureDecoder* decoder = FindDecoder(TextureFactory(), name);
        if (decoder != nullptr) {
            texture = decoder->Decode(path, this);
        }
    }
    // A failed decode leaves no entry in the table, so the next request for the name tries again.
    return texture != nullptr ? AddToTable(texture, key, path) : nullptr;
}

Texture* VideoDevice::AddToTable(Texture* texture, TextureKey key, const WString& path) {
    texture->textureKey = key;
    texture->SetName(path);
    // An existing entry is left as it is, so it keeps the path of the first load while each
    // texture is named after its own.
    const auto [entry, inserted] = textureTable.try_emplace(key);
    if (inserted) {
        entry->second.path = path;
    }
    entry->second.textures.push_back(texture);
    return texture;
}

void VideoDevice::ForgetTexture(const VideoResource* texture) {
    if (texture == nullptr) {
        return;
    }
    const auto entry = textureTable.find(texture->textureKey);
    if (entry == textureTable.end()) {
        return;
    }
    std::vector<Texture*>& textures = entry->second.textures;
    // Searches for the pointer itself, so a texture that only carries the same key removes
    // nothing.
    const auto found = std::find(textures.begin(), textures.end(), texture);
    if (found != textures.end()) {
        textures.erase(found);
    }
    // LoadTexture takes the front texture to clone from, so an entry is dropped once its list is
    // empty.
    if (textures.empty()) {
        textureTable.erase(entry);
    }
}

bool VideoDevice::WriteTextureCrc(const WString& path) {
    std::vector<std::uint8_t> bytes;
    {
        // The inner block closes this stream before the file is replaced below.
        std::unique_ptr<ReadStream> stream(OpenFile(path));
        // The four CRC bytes at offset 7 need a file of at least 11 bytes.
        if (stream->size < CRC_OFFSET + 4) {
            return false;
        }
        try {
            bytes.resize(static_cast<std::size_t>(stream->size));
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (stream->Read(bytes.data(), stream->size) != stream->size) {
            return false;
        }
    }
    const auto size = static_cast<std::int32_t>(bytes.size());
    // The sum starts at offset 16, past the stored field, so writing the CRC does not change the
    // value it must match.
    const std::uint32_t crc =
        ComputeTextureCrc(size > CRC_START ? bytes.data() + CRC_START : nullptr, size - CRC_START);
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: 0x11223344 is stored as 44 33 22 11 at offsets 7 to 10.
        bytes[static_cast<std::size_t>(CRC_OFFSET + i)] = static_cast<std::uint8_t>(crc >> (8 * i));
    }
    // Beside the old file and renamed over it: a crash or a full disk keeps the texture whole.
    ReplacingFileWriteStream out(path);
    if (!out.IsOpen()) {
        return false;
    }
    out.WriteBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // The old file is replaced only here, so the earlier returns leave it untouched.
    return out.Commit();
}

DeviceListener::~DeviceListener() {
    // Without this the device would go on calling a destroyed listener at its next reset; a null
    // owner means there is nothing to leave.
    if (owner != nullptr) {
        owner->RemoveListener(this);
    }
}
