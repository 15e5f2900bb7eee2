/*
 * Writes textures by asking a callback for each texel's colour. The whole file is first built in a
 * string, because its checksum sits near the front but depends on the pixels behind it. The flat
 * and the cube writer share one routine and differ in the type and the number of faces.
 */
#include "data/builder/TextureFile.h"

#include "core/files/FileWriteStream.h"
#include "render/PixelFormat.h"
#include "render/VideoDevice.h"
#include "render/VideoResource.h"

namespace {

// Low byte first: 0x80FF4020 is stored as 20 40 FF 80, which puts a texel's blue first and its
// alpha last.
void PutU32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

bool WriteTextureFaces(const WString& path, std::uint32_t type, std::uint32_t width, std::uint32_t height,
                       const std::vector<Texel>& faces) {
    std::string file = "KX2";
    PutU32(file, 0); // version
    PutU32(file, 0); // CRC, stored last
    PutU32(file, 0);
    for (std::uint32_t value :
         {static_cast<std::uint32_t>(PIXEL_A8R8G8B8), type, width, height, width, height, 1u}) {
        PutU32(file, value);
    }
    file.append(4, '\0'); // dynamic, render target, automatic mipmaps, pad
    file.append(3, '\3'); // clamped in U, V and W
    PutU32(file, 0);      // LOD bias 0.0
    for (const Texel& texel : faces) {
        std::string pixels;
        for (int y = 0; y < static_cast<int>(height); ++y) {
            for (int x = 0; x < static_cast<int>(width); ++x) {
                PutU32(pixels, texel(x, y));
            }
        }
        // Each face is preceded by its size in bytes, four per texel: 64 x 64 gives 16384.
        PutU32(file, static_cast<std::uint32_t>(pixels.size()));
        file += pixels;
    }
    const std::uint32_t crc =
        ComputeTextureCrc(file.data() + 16, static_cast<std::int32_t>(file.size()) - 16);
    // The checksum's place is bytes 7 to 10, behind the three letters and the four version bytes.
    // A change to the fields before it must move this offset too.
    for (int i = 0; i < 4; ++i) {
        file[7 + static_cast<std::size_t>(i)] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    }
    return WriteDataFile(path, file);
}

} // namespace

bool WriteDataFile(const WString& path, const std::string& bytes) {
    FileWriteStream stream(path);
    if (!stream.IsOpen()) {
        return false;
    }
    stream.WriteBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return stream.Close();
}

bool WriteTexture(const WString& path, std::uint32_t width, std::uint32_t height, const Texel& texel) {
    return WriteTextureFaces(path, TEXTURE_FLAT, width, height, {texel});
}

bool WriteCubeTexture(const WString& path, std::uint32_t size, const std::vector<Texel>& faces) {
    // A list of any other length returns false before a file is opened.
    return faces.size() == 6 && WriteTextureFaces(path, TEXTURE_CUBE, size, size, faces);
}
