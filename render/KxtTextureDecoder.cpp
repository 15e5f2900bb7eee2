// The reader of ".KXT" texture files. Little-endian; after the tag "KX2", the version and the CRC:
//   version 2: LOD bias, 4 skipped bytes, image width and height, a skipped u32, a format code (u8),
//     level count, allocated width and height; then level 0 {byte count, bytes} and every further
//     level {width, height, byte count, bytes}.
//   versions 0 and 1: a skipped u32, (version 1) the texture count; per texture a 32-byte TextureDesc,
//     address modes U, V, W (a byte each), LOD bias, then per face (1 or 6) per level {byte count,
//     bytes}; (version 1 with a count other than 1) frame count, frames {texture index, duration},
//     loop start.
#include "core/Logger.h"
#include "core/files/BoundedReader.h"
#include "core/files/FileProvider.h"
#include "render/AnimatedTexture.h"
#include "render/TextureDecoders.h"
#include "render/VideoDevice.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr std::int32_t MIN_FILE_SIZE = 10;
// A texture block without pixel data: description, address modes, LOD bias.
constexpr std::uint32_t TEXTURE_BLOCK_HEADER = 32 + 3 + 4;
constexpr std::uint32_t ADDRESS_CLAMP = 3;

// The texture file's reader: every read checked against what is left, failure sticking.
class KxtReader : public BoundedReader {
public:
    using BoundedReader::BoundedReader;
    std::uint64_t Left() const { return static_cast<std::uint64_t>(Remaining()); }
};

std::uint32_t LevelSize(float allocated, std::uint32_t level) {
    const auto size = static_cast<std::uint32_t>(allocated);
    return level < 32 ? std::max(1u, size >> level) : 1u;
}

bool FormatOfCode(std::uint8_t code, PixelFormat& out) {
    switch (code) {
        case 0:
            out = PIXEL_A8R8G8B8;
            return true;
        case 5:
            out = PIXEL_R8G8B8;
            return true;
        case 8:
            out = PIXEL_DXT1;
            return true;
        case 9:
            out = PIXEL_DXT3;
            return true;
        case 10:
            out = PIXEL_DXT5;
            return true;
        default:
            return false;
    }
}

// What happens to one level's bytes.
enum class LevelResult {
    OK,
    LYING // the file claims more than it holds or than the level can take
};

// Reads a level's bytes straight into the locked level. `levelWidth` and `levelHeight` are the level's
// real size; the bytes must fit into what the lock covers from the rectangle's start to the level's end.
LevelResult LockAndRead(KxtReader& reader, VideoResource& target, PixelFormat format, const IntRect& rect,
                        std::uint32_t level, std::uint32_t levelWidth, std::uint32_t levelHeight,
                        std::uint32_t byteCount) {
    const LockedRect locked = target.Lock(rect, level);
    if (locked.bits == nullptr || locked.pitch <= 0) {
        if (locked.bits != nullptr) {
            target.Unlock(level);
        }
        return reader.Skip(byteCount) ? LevelResult::OK : LevelResult::LYING;
    }
    const std::uint64_t capacity =
        PixelBytesNeeded(format, levelWidth, levelHeight, static_cast<std::uint64_t>(locked.pitch));
    if (byteCount > capacity) {
        target.Unlock(level);
        return LevelResult::LYING;
    }
    const bool read = reader.Bytes(locked.bits, byteCount);
    target.Unlock(level);
    return read ? LevelResult::OK : LevelResult::LYING;
}

// Reads a level's bytes into a buffer and, when `write`, has the texture convert them. The bytes must
// cover what the converter reads for the rectangle.
LevelResult ConvertLevel(KxtReader& reader, VideoResource& target, PixelFormat format, const IntRect& rect,
                         std::uint32_t level, std::uint32_t bitsPerPixel, std::uint32_t byteCount,
                         bool write) {
    if (byteCount > reader.Left()) {
        return LevelResult::LYING;
    }
    if (!write) {
        return reader.Skip(byteCount) ? LevelResult::OK : LevelResult::LYING;
    }
    const auto width = static_cast<std::uint32_t>(rect.right);
    const auto height = static_cast<std::uint32_t>(rect.bottom);
    const std::uint64_t pitch = static_cast<std::uint64_t>(width) * bitsPerPixel / 8;
    if (pitch > 0x7FFFFFFFu || PixelBytesNeeded(format, width, height, pitch) > byteCount) {
        return LevelResult::LYING;
    }
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(byteCount);
    } catch (const std::bad_alloc&) {
        return LevelResult::LYING;
    }
    if (!reader.Bytes(buffer.data(), byteCount)) {
        return LevelResult::LYING;
    }
    target.WritePixels(rect, level,
                       {byteCount > 0 ? buffer.data() : nullptr, static_cast<std::int32_t>(pitch)}, format);
    return LevelResult::OK;
}

Texture* Invalid(const WString& path) {
    LogPrintf("%s is not a valid texture", path);
    return nullptr;
}

// Whether what is left of the file can hold `count` level-0 images of the declared size after their byte
// counts: a file that cannot is refused before a texture of that size is made, also one that declares
// no levels, whose texture nothing would fill.
bool HoldsLevel0(const KxtReader& reader, PixelFormat format, std::uint32_t width, std::uint32_t height,
                 std::uint32_t count) {
    const std::uint64_t pitch = static_cast<std::uint64_t>(width) * GetBitsPerPixel(format) / 8;
    const std::uint64_t needed = PixelBytesNeeded(format, width, height, pitch);
    if (needed == 0 && width != 0 && height != 0) {
        return false; // a format without a known size cannot be checked
    }
    return (needed + 4) * count <= reader.Left();
}

Texture* DecodeVersion2(KxtReader& reader, const WString& path, VideoDevice& device) {
    const float lodBias = reader.F32();
    reader.Skip(4);
    const std::uint32_t imageWidth = reader.U32();
    const std::uint32_t imageHeight = reader.U32();
    reader.Skip(4);
    const std::uint8_t code = reader.U8();
    const std::uint32_t levelCount = reader.U32();
    const std::uint32_t allocWidth = reader.U32();
    const std::uint32_t allocHeight = reader.U32();
    if (reader.Failed()) {
        return Invalid(path);
    }
    PixelFormat format = PIXEL_A8R8G8B8;
    if (!FormatOfCode(code, format)) {
        return nullptr;
    }
    if (!HoldsLevel0(reader, format, allocWidth, allocHeight, 1)) {
        return Invalid(path);
    }
    TextureDesc description;
    description.format = format;
    description.type = TEXTURE_FLAT;
    description.width = imageWidth;
    description.height = imageHeight;
    description.textureWidth = allocWidth;
    description.textureHeight = allocHeight;
    description.mipLevels = levelCount;
    std::unique_ptr<Texture> texture(device.CreateTexture(description));
    if (texture == nullptr) {
        return nullptr;
    }
    texture->SetName(path);
    texture->SetLodBias(lodBias);
    if (!std::has_single_bit(allocWidth) || !std::has_single_bit(allocHeight)) {
        texture->SetAddressU(ADDRESS_CLAMP);
        texture->SetAddressV(ADDRESS_CLAMP);
        texture->SetMipmapping(false);
    }
    const std::uint32_t bitsPerPixel = GetBitsPerPixel(format);
    std::uint32_t w = allocWidth;
    std::uint32_t h = allocHeight;
    for (std::uint32_t level = 0; level < levelCount; ++level) {
        const std::uint32_t byteCount = reader.U32();
        if (reader.Failed() || byteCount > reader.Left() || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) {
            return Invalid(path);
        }
        const IntRect rect{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
        const std::uint32_t levelWidth = LevelSize(texture->GetAllocWidth(), level);
        const std::uint32_t levelHeight = LevelSize(texture->GetAllocHeight(), level);
        LevelResult result = LevelResult::OK;
        if (texture->GetFormat() == format && w <= texture->GetAllocWidth() &&
            h <= texture->GetAllocHeight() && level < texture->GetLevelCount() && w <= levelWidth &&
            h <= levelHeight) {
            result = LockAndRead(reader, *texture, format, rect, level, levelWidth, levelHeight, byteCount);
        } else {
            const bool fits = w <= texture->GetWidth() && h <= texture->GetHeight();
            result = ConvertLevel(reader, *texture, format, rect, level, bitsPerPixel, byteCount, fits);
        }
        if (result == LevelResult::LYING) {
            return Invalid(path);
        }
        if (level + 1 < levelCount) {
            w = reader.U32();
            h = reader.U32();
        }
    }
    return reader.Failed() ? Invalid(path) : texture.release();
}

// One texture block of a version 0 or 1 file; null when the device refuses it, or (logged) when the
// file is short or lies.
Texture* DecodeTextureBlock(KxtReader& reader, const WString& path, VideoDevice& device) {
    TextureDesc description;
    description.format = static_cast<PixelFormat>(reader.U32());
    description.type = reader.U32();
    description.width = reader.U32();
    description.height = reader.U32();
    description.textureWidth = reader.U32();
    description.textureHeight = reader.U32();
    description.mipLevels = reader.U32();
    description.dynamic = reader.U8();
    description.renderTarget = reader.U8();
    description.autoMipmaps = reader.U8();
    description.pad = reader.U8();
    const std::uint8_t addressU = reader.U8();
    const std::uint8_t addressV = reader.U8();
    const std::uint8_t addressW = reader.U8();
    const float lodBias = reader.F32();
    // The format serves flat and cube textures only.
    if (reader.Failed() || (description.type != TEXTURE_FLAT && description.type != TEXTURE_CUBE)) {
        return Invalid(path);
    }
    // A cube texture is made with the edge `width`, a flat one with the allocated size.
    const bool cubeType = description.type == TEXTURE_CUBE;
    if (!HoldsLevel0(reader, description.format, cubeType ? description.width : description.textureWidth,
                     cubeType ? description.width : description.textureHeight, cubeType ? 6 : 1)) {
        return Invalid(path);
    }
    std::unique_ptr<Texture> texture(device.CreateTexture(description));
    if (texture == nullptr) {
        return nullptr;
    }
    const bool cube = description.type == TEXTURE_CUBE;
    if (cube && texture->kind != RESOURCE_CUBE_TEXTURE) {
        return Invalid(path);
    }
    texture->SetName(path);
    texture->SetAddressU(addressU);
    texture->SetAddressV(addressV);
    texture->SetAddressW(addressW);
    texture->SetLodBias(lodBias);
    const std::uint32_t bitsPerPixel = GetBitsPerPixel(description.format);
    const std::uint32_t faces = cube ? 6 : 1;
    for (std::uint32_t face = 0; face < faces; ++face) {
        auto w = static_cast<std::uint32_t>(texture->GetAllocWidth());
        auto h = static_cast<std::uint32_t>(texture->GetAllocHeight());
        VideoResource* target = cube ? static_cast<CubeTexture*>(texture.get())->GetFace(face)
                                     : static_cast<VideoResource*>(texture.get());
        if (target == nullptr || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) {
            return Invalid(path);
        }
        for (std::uint32_t level = 0; level < description.mipLevels; ++level) {
            const std::uint32_t byteCount = reader.U32();
            if (reader.Failed() || byteCount > reader.Left()) {
                return Invalid(path);
            }
            const IntRect rect{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
            const bool fits =
                level < texture->GetLevelCount() && w <= texture->GetWidth() && h <= texture->GetHeight();
            LevelResult result = LevelResult::OK;
            if (texture->GetFormat() == description.format) {
                result = fits ? LockAndRead(reader, *target, description.format, rect, level, w, h, byteCount)
                              : (reader.Skip(byteCount) ? LevelResult::OK : LevelResult::LYING);
            } else {
                result = ConvertLevel(reader, *target, description.format, rect, level, bitsPerPixel,
                                      byteCount, fits);
            }
            if (result == LevelResult::LYING) {
                return Invalid(path);
            }
            w = std::max(1u, w / 2);
            h = std::max(1u, h / 2);
        }
    }
    return texture.release();
}

Texture* DecodeVersion01(KxtReader& reader, const WString& path, VideoDevice& device, std::uint32_t version) {
    reader.Skip(4);
    const std::uint32_t textureCount = version == 1 ? reader.U32() : 1;
    if (reader.Failed() || textureCount == 0 || textureCount > reader.Left() / TEXTURE_BLOCK_HEADER) {
        return Invalid(path);
    }
    std::unique_ptr<AnimatedTexture> animated;
    if (version == 1 && textureCount != 1) {
        animated = std::make_unique<AnimatedTexture>();
        animated->device = &device;
        animated->sharedTextures = std::make_shared<AnimatedTexture::SharedTextures>();
    }
    std::unique_ptr<Texture> single;
    for (std::uint32_t i = 0; i < textureCount; ++i) {
        Texture* texture = DecodeTextureBlock(reader, path, device);
        if (texture == nullptr) {
            return nullptr;
        }
        if (animated != nullptr) {
            animated->sharedTextures->emplace_back(texture);
            animated->frameTextures.push_back(texture);
        } else {
            single.reset(texture);
        }
    }
    if (animated == nullptr) {
        return single.release();
    }
    const std::uint32_t frameCount = reader.U32();
    if (reader.Failed() || frameCount == 0 || frameCount > reader.Left() / 8) {
        return Invalid(path);
    }
    animated->frames.resize(frameCount);
    for (AnimatedTexture::Frame& frame : animated->frames) {
        const std::uint32_t index = reader.U32();
        frame.duration = reader.F32();
        if (reader.Failed() || index >= textureCount) {
            return Invalid(path);
        }
        frame.texture = animated->frameTextures[index];
    }
    animated->loopStart = reader.U32();
    if (reader.Failed() || animated->loopStart >= frameCount) {
        return Invalid(path);
    }
    return animated.release();
}

} // namespace

KxtTextureDecoder::KxtTextureDecoder() {
    extensions = {u".KXT"};
}

Texture* KxtTextureDecoder::Decode(const WString& path, VideoDevice* device) {
    if (device == nullptr) {
        return nullptr;
    }
    std::unique_ptr<ReadStream> stream(OpenFile(path));
    if (stream->size < MIN_FILE_SIZE) {
        return Invalid(path);
    }
    KxtReader reader(*stream);
    char tag[3] = {};
    reader.Bytes(tag, 3);
    const std::uint32_t version = reader.U32();
    reader.Skip(4); // the CRC
    if (reader.Failed() || std::memcmp(tag, "KX2", 3) != 0 || version > 2) {
        return Invalid(path);
    }
    return version == 2 ? DecodeVersion2(reader, path, *device)
                        : DecodeVersion01(reader, path, *device, version);
}
