#include "render/TextureDecoders.h"

#include "platform/d3dx9/D3DX9Tex.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderXml.h"

#include <vector>

namespace {

constexpr std::uint32_t MISSING_SIZE = 64;

} // namespace

ImageTextureDecoder::ImageTextureDecoder() {
    extensions = {u"JPG", u"PNG", u"BMP", u"GIF", u"TIF", u"DDS", u"TGA"};
}

Texture* ImageTextureDecoder::Decode(const WString& path, VideoDevice* device) {
    if (device == nullptr) {
        return nullptr;
    }
    // Through the file providers, so that images inside the archives are found.
    const std::string bytes = ReadWholeFile(path);
    d3dx::D3DXIMAGE_INFO info{};
    // Only the image's properties are read here, because the device needs format, size, kind and
    // mip count before LoadFile can fill the texture.
    if (d3d9::FAILED(d3dx::D3DXGetImageInfoFromFileInMemory(bytes.data(),
                                                            static_cast<d3d9::UINT>(bytes.size()), &info))) {
        return nullptr;
    }
    TextureDesc description;
    description.format = FromD3DFormat(info.Format);
    // A cube map keeps its six faces.
    description.type = info.ResourceType == d3d9::D3DRTYPE_CUBETEXTURE ? TEXTURE_CUBE : TEXTURE_FLAT;
    description.width = info.Width;
    description.height = info.Height;
    description.textureWidth = info.Width;
    description.textureHeight = info.Height;
    description.mipLevels = info.MipLevels;
    Texture* texture = device->CreateTexture(description);
    if (texture == nullptr) {
        return nullptr;
    }
    texture->LoadFile(path);
    return texture;
}

MissingTextureDecoder::MissingTextureDecoder() {
    extensions = {u""};
}

Texture* MissingTextureDecoder::Decode(const WString&, VideoDevice* device) {
    if (device == nullptr) {
        return nullptr;
    }
    TextureDesc description;
    description.format = PIXEL_A8R8G8B8;
    description.type = TEXTURE_FLAT;
    description.width = MISSING_SIZE;
    description.height = MISSING_SIZE;
    description.textureWidth = MISSING_SIZE;
    description.textureHeight = MISSING_SIZE;
    description.mipLevels = 1;
    Texture* texture = device->CreateTexture(description);
    if (texture == nullptr) {
        return nullptr;
    }
    std::vector<std::uint32_t> pixels(MISSING_SIZE * MISSING_SIZE);
    for (std::uint32_t y = 0; y < MISSING_SIZE; ++y) {
        for (std::uint32_t x = 0; x < MISSING_SIZE; ++x) {
            // Pixels next to each other in a row or column differ: (0, 0) sums to 0 and is
            // transparent black, (1, 0) sums to 1 and is opaque white.
            pixels[y * MISSING_SIZE + x] = (x + y) % 2 != 0 ? 0xFFFFFFFFu : 0x00000000u;
        }
    }
    const auto size = static_cast<std::int32_t>(MISSING_SIZE);
    // The rectangle spans the whole texture, and a row takes 64 * 4 = 256 bytes.
    texture->WritePixels({0, 0, size, size}, 0, {pixels.data(), size * 4}, PIXEL_A8R8G8B8);
    texture->SetName(u"MISSING");
    return texture;
}

TextureDecoder* FindDecoder(const ResourceFactory& factory, const WString& name) {
    // The cast is unchecked at run time; a null result stays null.
    return static_cast<TextureDecoder*>(factory.FindDecoder(name));
}

void RegisterTextureDecoders() {
    // Process-lifetime objects, as the factory does not own its decoders.
    static KxtTextureDecoder kxtDecoder;
    static ImageTextureDecoder imageDecoder;
    // Call this once: the statics are built a single time, but another call would append the same
    // pointers again.
    TextureFactory().decoders.push_back(&kxtDecoder);
    TextureFactory().decoders.push_back(&imageDecoder);
}
