// Fuzz target: an image file (DDS, BMP, PNG, JPG, TGA, GIF or TIFF) through the texture loader onto the
// null video device, flat or as a cube map as the file says.
#include "platform/d3dx9/D3DX9Local.h"
#include "render/TextureDecoders.h"
#include "render/tests/DeviceTestSupport.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"

#include <algorithm>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Quadrants of four colours, half transparent at the bottom.
d3dx::detail::ColorImage Quad(d3d9::UINT edge) {
    d3dx::detail::ColorImage image;
    image.Resize(edge, edge);
    const float colours[4][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 0.5f}, {1, 1, 1, 0.5f}};
    for (d3d9::UINT y = 0; y < edge; ++y) {
        for (d3d9::UINT x = 0; x < edge; ++x) {
            std::copy_n(colours[(y * 2 / edge) * 2 + x * 2 / edge], 4, image.At(x, y));
        }
    }
    return image;
}

// A DDS of the storage format: the levels from `edge` down to 1 on each face.
std::string Dds(d3d9::D3DFORMAT storage, d3d9::UINT edge, int faces) {
    using namespace d3dx::detail;
    Image image;
    image.storage = storage;
    image.faces.resize(static_cast<std::size_t>(faces));
    for (auto& levels : image.faces) {
        for (d3d9::UINT e = edge; e >= 1; e /= 2) {
            const std::size_t pitch = RowBytes(storage, e);
            ImageLevel level{e, e, Bytes(pitch * RowCount(storage, e))};
            EncodeImage(Quad(e), storage, level.bytes.data(), pitch);
            levels.push_back(std::move(level));
        }
    }
    Bytes out;
    return WriteDds(image, out) ? Text(out) : std::string();
}

// Images are decoded whole only up to this many pixels, so that each input takes milliseconds; larger
// ones have their header read alone.
constexpr std::uint64_t DECODED_PIXELS = 1u << 18;

} // namespace

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<D3D9Video> video = MakeNullDevice(nullptr);
    d3dx::D3DXIMAGE_INFO info{};
    if (d3d9::FAILED(d3dx::D3DXGetImageInfoFromFileInMemory(data, static_cast<d3d9::UINT>(size), &info)) ||
        std::uint64_t{info.Width} * info.Height * std::max<d3d9::UINT>(info.Depth, 1) > DECODED_PIXELS) {
        return;
    }
    FuzzFiles files;
    files.Add(u"Fuzz.img", std::string(reinterpret_cast<const char*>(data), size));
    ImageTextureDecoder decoder;
    std::unique_ptr<Texture>(decoder.Decode(u"Fuzz.img", video.get()));
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    using namespace d3dx;
    const detail::ColorImage quad = Quad(8);
    const struct {
        const char* name;
        D3DXIMAGE_FILEFORMAT format;
        bool alpha;
    } files[] = {
        {"quad.bmp", D3DXIFF_BMP, false},
        {"quad.jpg", D3DXIFF_JPG, false},
        {"quad.png", D3DXIFF_PNG, false},
        {"alpha.png", D3DXIFF_PNG, true},
    };
    for (const auto& file : files) {
        Bytes bytes;
        if (detail::EncodeImageFile(quad, file.format, file.alpha, bytes)) {
            seeds.push_back({file.name, Text(bytes)});
        }
    }
    seeds.push_back({"dxt1.dds", Dds(d3d9::D3DFMT_DXT1, 8, 1)});
    seeds.push_back({"dxt5.dds", Dds(d3d9::D3DFMT_DXT5, 4, 1)});
    seeds.push_back({"argb.dds", Dds(d3d9::D3DFMT_A8R8G8B8, 4, 1)});
    seeds.push_back({"cube.dds", Dds(d3d9::D3DFMT_A8R8G8B8, 2, 6)});
    // An uncompressed 2 x 2 TGA of 32 bits a pixel, rows from the bottom.
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = 2;
    tga[14] = 2;
    tga[16] = 32;
    tga[17] = 8;
    tga += std::string("\x00\x00\xFF\xFF\x00\xFF\x00\xFF\xFF\x00\x00\x80\xFF\xFF\xFF\x80", 16);
    seeds.push_back({"quad.tga", tga});
    for (const char* extension : {".dds", ".tga", ".png", ".bmp", ".jpg"}) {
        AddDataSeeds(seeds, "", extension);
    }
}
