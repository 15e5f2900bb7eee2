// DDS files: the 4-byte magic, the 124-byte header with its pixel format, then for each face every
// level, rows tightly packed. Flat textures and cube maps with mip levels.

#include "platform/d3dx9/D3DX9Local.h"

#include <algorithm>
#include <cstring>

namespace d3dx::detail {

namespace {

// The magic and the header together; pixel data begins at this offset.
constexpr std::size_t HEADER_BYTES = 128;
// Bounds each edge before level sizes are multiplied and summed, and so also limits the length of
// the mip chain.
constexpr UINT MAX_EDGE = 16384;

constexpr DWORD DDSD_CAPS = 0x1;
constexpr DWORD DDSD_HEIGHT = 0x2;
constexpr DWORD DDSD_WIDTH = 0x4;
constexpr DWORD DDSD_PITCH = 0x8;
constexpr DWORD DDSD_PIXELFORMAT = 0x1000;
constexpr DWORD DDSD_MIPMAPCOUNT = 0x20000;
constexpr DWORD DDSD_LINEARSIZE = 0x80000;
constexpr DWORD DDPF_ALPHAPIXELS = 0x1;
constexpr DWORD DDPF_ALPHA = 0x2;
constexpr DWORD DDPF_FOURCC = 0x4;
constexpr DWORD DDPF_RGB = 0x40;
constexpr DWORD DDPF_LUMINANCE = 0x20000;
constexpr DWORD DDSCAPS_COMPLEX = 0x8;
constexpr DWORD DDSCAPS_TEXTURE = 0x1000;
constexpr DWORD DDSCAPS_MIPMAP = 0x400000;
constexpr DWORD DDSCAPS2_CUBEMAP = 0x200;
constexpr DWORD DDSCAPS2_CUBEMAP_ALLFACES = 0xFC00;
constexpr DWORD DDSCAPS2_VOLUME = 0x200000;

// One uncompressed layout as the header describes it: the kind of pixel, its bits, and the mask of
// each channel within the pixel value. The reader searches by these fields and the writer by
// format, so one table serves both directions.
struct MaskFormat {
    D3DFORMAT format;
    DWORD flags;
    DWORD bits;
    DWORD r, g, b, a;
};

const MaskFormat MASK_FORMATS[] = {
    {d3d9::D3DFMT_A8R8G8B8, DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
    {d3d9::D3DFMT_X8R8G8B8, DDPF_RGB, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0},
    {d3d9::D3DFMT_A8B8G8R8, DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000},
    {d3d9::D3DFMT_X8B8G8R8, DDPF_RGB, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0},
    {d3d9::D3DFMT_A2R10G10B10, DDPF_RGB | DDPF_ALPHAPIXELS, 32, 0x3FF00000, 0x000FFC00, 0x000003FF,
     0xC0000000},
    {d3d9::D3DFMT_R8G8B8, DDPF_RGB, 24, 0xFF0000, 0x00FF00, 0x0000FF, 0},
    {d3d9::D3DFMT_R5G6B5, DDPF_RGB, 16, 0xF800, 0x07E0, 0x001F, 0},
    {d3d9::D3DFMT_A1R5G5B5, DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x7C00, 0x03E0, 0x001F, 0x8000},
    {d3d9::D3DFMT_X1R5G5B5, DDPF_RGB, 16, 0x7C00, 0x03E0, 0x001F, 0},
    {d3d9::D3DFMT_A4R4G4B4, DDPF_RGB | DDPF_ALPHAPIXELS, 16, 0x0F00, 0x00F0, 0x000F, 0xF000},
    {d3d9::D3DFMT_A8, DDPF_ALPHA, 8, 0, 0, 0, 0xFF},
    {d3d9::D3DFMT_L8, DDPF_LUMINANCE, 8, 0xFF, 0, 0, 0},
    {d3d9::D3DFMT_A8L8, DDPF_LUMINANCE | DDPF_ALPHAPIXELS, 16, 0xFF, 0, 0, 0xFF00},
    {d3d9::D3DFMT_L16, DDPF_LUMINANCE, 16, 0xFFFF, 0, 0, 0},
};

// Formats a DDS file names by their number in place of a four-character code.
const D3DFORMAT CODE_FORMATS[] = {
    d3d9::D3DFMT_DXT1, d3d9::D3DFMT_DXT2,    d3d9::D3DFMT_DXT3,          d3d9::D3DFMT_DXT4,
    d3d9::D3DFMT_DXT5, d3d9::D3DFMT_R16F,    d3d9::D3DFMT_G16R16F,       d3d9::D3DFMT_A16B16G16R16F,
    d3d9::D3DFMT_R32F, d3d9::D3DFMT_G32R32F, d3d9::D3DFMT_A32B32G32R32F, d3d9::D3DFMT_A16B16G16R16,
};

// Assembling bytes by hand reads little-endian values on any host and from unaligned addresses.
DWORD U32(const std::uint8_t* p) {
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}

void DdsFilePutU32(std::uint8_t* p, DWORD v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// The header check, the reader and the writer all size levels through this function, so they agree
// on where each level starts.
std::size_t LevelBytes(D3DFORMAT format, UINT width, UINT height) {
    return RowBytes(format, width) * RowCount(format, height);
}

// Counts levels down to 1x1, following the longer edge and rounding down. 256x64 has 9 levels; an
// edge of 5 goes 5, 2, 1 and has 3.
UINT FullChain(UINT width, UINT height) {
    UINT levels = 1;
    for (UINT edge = std::max(width, height); edge > 1; edge /= 2) {
        ++levels;
    }
    return levels;
}

// Reads the header into info and the face count; D3DXERR_INVALIDDATA for what this reader cannot take.
HRESULT ParseHeader(const std::vector<std::uint8_t>& bytes, D3DXIMAGE_INFO& info, UINT& faces) {
    // The length test comes first, because the fixed offsets read below all lie within
    // HEADER_BYTES.
    if (bytes.size() < HEADER_BYTES || !IsDds(bytes) || U32(&bytes[4]) != 124) {
        return D3DXERR_INVALIDDATA;
    }
    // h points just past the magic, so offsets in this function count from the header's own size
    // field.
    const std::uint8_t* h = &bytes[4];
    DWORD flags = U32(h + 4);
    UINT height = U32(h + 8);
    UINT width = U32(h + 12);
    // The count is only believed when its flag is set. A flagged count of 0 is raised to 1 further
    // down.
    UINT mips = (flags & DDSD_MIPMAPCOUNT) != 0 ? U32(h + 24) : 1;
    const std::uint8_t* pf = h + 72;
    DWORD pfFlags = U32(pf + 4);
    DWORD fourCC = U32(pf + 8);
    DWORD bits = U32(pf + 12);
    DWORD caps2 = U32(h + 108);
    if (width == 0 || height == 0 || width > MAX_EDGE || height > MAX_EDGE ||
        (caps2 & DDSCAPS2_VOLUME) != 0) {
        return D3DXERR_INVALIDDATA;
    }
    D3DFORMAT format = d3d9::D3DFMT_UNKNOWN;
    // A four-character code takes precedence over the masks, which are then not looked at.
    if ((pfFlags & DDPF_FOURCC) != 0) {
        for (D3DFORMAT f : CODE_FORMATS) {
            if (fourCC == static_cast<DWORD>(f)) {
                format = f;
            }
        }
    } else {
        for (const MaskFormat& m : MASK_FORMATS) {
            // Only the bits that tell the kind of pixel are compared, so unrelated flags do not
            // prevent a match.
            DWORD kind = pfFlags & (DDPF_RGB | DDPF_LUMINANCE | DDPF_ALPHA);
            DWORD wantKind = m.flags & (DDPF_RGB | DDPF_LUMINANCE | DDPF_ALPHA);
            // The alpha mask counts only if the header declares alpha. A 32-bit RGB file without
            // that flag matches X8R8G8B8 even when its mask field holds 0xFF000000.
            bool alphaMatches =
                (pfFlags & (DDPF_ALPHAPIXELS | DDPF_ALPHA)) != 0 ? U32(pf + 28) == m.a : m.a == 0;
            if (kind == wantKind && bits == m.bits && U32(pf + 16) == m.r && U32(pf + 20) == m.g &&
                U32(pf + 24) == m.b && alphaMatches) {
                format = m.format;
                break;
            }
        }
    }
    if (format == d3d9::D3DFMT_UNKNOWN) {
        return D3DXERR_INVALIDDATA;
    }
    mips = std::max<UINT>(mips, 1);
    // A longer chain than the edges allow is refused. With edges of at most 16384 this leaves 15
    // levels, which also keeps the shifts by l below well under the width of UINT.
    if (mips > FullChain(width, height)) {
        return D3DXERR_INVALIDDATA;
    }
    bool cube = (caps2 & DDSCAPS2_CUBEMAP) != 0;
    if (cube && ((caps2 & DDSCAPS2_CUBEMAP_ALLFACES) != DDSCAPS2_CUBEMAP_ALLFACES || width != height)) {
        return D3DXERR_INVALIDDATA; // partial cube maps are not read
    }
    faces = cube ? 6 : 1;
    // Adds up the header and each level of each face, with edges held at 1 once halving would
    // reach 0. A longer file is accepted and its extra bytes are ignored.
    std::size_t need = HEADER_BYTES;
    for (UINT f = 0; f < faces; ++f) {
        for (UINT l = 0; l < mips; ++l) {
            need += LevelBytes(format, std::max(1u, width >> l), std::max(1u, height >> l));
        }
    }
    if (bytes.size() < need) {
        return D3DXERR_INVALIDDATA;
    }
    // info is written only after the checks have passed, so a failed call leaves it as it was.
    info = D3DXIMAGE_INFO{width,      height, 1,
                          mips,       format, cube ? d3d9::D3DRTYPE_CUBETEXTURE : d3d9::D3DRTYPE_TEXTURE,
                          D3DXIFF_DDS};
    return d3d9::D3D_OK;
}

} // namespace

bool IsDds(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), "DDS ", 4) == 0;
}

// The face count is dropped here; the resource type in info still tells a cube map from a flat
// texture.
HRESULT ReadDdsInfo(const std::vector<std::uint8_t>& bytes, D3DXIMAGE_INFO& info) {
    UINT faces = 0;
    return ParseHeader(bytes, info, faces);
}

// Builds into a local image and moves it at the end, so out is unchanged on failure.
HRESULT ReadDds(const std::vector<std::uint8_t>& bytes, Image& out) {
    Image image;
    UINT faces = 0;
    HRESULT hr = ParseHeader(bytes, image.info, faces);
    if (d3d9::FAILED(hr)) {
        return hr;
    }
    image.storage = image.info.Format;
    // at advances through the file in stored order: the whole mip chain of one face, then the next
    // face.
    std::size_t at = HEADER_BYTES;
    image.faces.resize(faces);
    for (auto& levels : image.faces) {
        for (UINT l = 0; l < image.info.MipLevels; ++l) {
            ImageLevel level;
            level.width = std::max(1u, image.info.Width >> l);
            level.height = std::max(1u, image.info.Height >> l);
            // ParseHeader added up these same sizes and compared them with the file length, so the
            // range copied below stays inside bytes.
            std::size_t size = LevelBytes(image.storage, level.width, level.height);
            level.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
            at += size;
            levels.push_back(std::move(level));
        }
    }
    out = std::move(image);
    return d3d9::D3D_OK;
}

// Returns false, with out untouched, unless the format is known and the image has one or six faces
// with at least one level in the first.
bool WriteDds(const Image& image, std::vector<std::uint8_t>& out) {
    FormatInfo info;
    D3DFORMAT format = image.storage;
    if (!GetFormatInfo(format, info) || (image.faces.size() != 1 && image.faces.size() != 6) ||
        image.faces[0].empty()) {
        return false;
    }
    UINT width = image.faces[0][0].width;
    UINT height = image.faces[0][0].height;
    auto mips = static_cast<UINT>(image.faces[0].size());
    // The header stores one base size and one level count for the whole file. Faces must therefore
    // share one chain, with each level halved from the first face's base and its bytes exactly the
    // computed size; otherwise a reader would look for later levels at the wrong offsets.
    for (const auto& levels : image.faces) {
        if (levels.size() != mips) {
            return false;
        }
        for (UINT l = 0; l < mips; ++l) {
            const ImageLevel& level = levels[l];
            if (level.width != std::max(1u, width >> l) || level.height != std::max(1u, height >> l) ||
                level.bytes.size() != LevelBytes(format, level.width, level.height)) {
                return false;
            }
        }
    }
    // Stays null for formats the mask table does not list; those are written by number instead.
    const MaskFormat* mask = nullptr;
    for (const MaskFormat& m : MASK_FORMATS) {
        if (m.format == format) {
            mask = &m;
        }
    }
    bool cube = image.faces.size() == 6;
    // Zero filling covers the fields not set below. h and pf point into out, so the header must be
    // finished before the pixel data is appended, which may move the buffer.
    out.assign(HEADER_BYTES, 0);
    std::memcpy(out.data(), "DDS ", 4);
    std::uint8_t* h = &out[4];
    DdsFilePutU32(h, 124);
    DdsFilePutU32(h + 4, DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT |
                             (info.compressed ? DDSD_LINEARSIZE : DDSD_PITCH) |
                             (mips > 1 ? DDSD_MIPMAPCOUNT : 0));
    DdsFilePutU32(h + 8, height);
    DdsFilePutU32(h + 12, width);
    // The meaning of this field follows the flag chosen above: the size of the whole top level for
    // compressed formats, the bytes of one row otherwise.
    DdsFilePutU32(h + 16, static_cast<DWORD>(info.compressed ? LevelBytes(format, width, height)
                                                             : RowBytes(format, width)));
    DdsFilePutU32(h + 24, mips);
    std::uint8_t* pf = h + 72;
    DdsFilePutU32(pf, 32);
    if (mask != nullptr) {
        DdsFilePutU32(pf + 4, mask->flags);
        DdsFilePutU32(pf + 12, mask->bits);
        DdsFilePutU32(pf + 16, mask->r);
        DdsFilePutU32(pf + 20, mask->g);
        DdsFilePutU32(pf + 24, mask->b);
        DdsFilePutU32(pf + 28, mask->a);
    } else {
        // The format's numeric value goes into the code field, matching the comparison in
        // ParseHeader.
        DdsFilePutU32(pf + 4, DDPF_FOURCC);
        DdsFilePutU32(pf + 8, format);
    }
    // Both a mip chain and a cube map count as complex, so either one sets that bit.
    DdsFilePutU32(h + 104, DDSCAPS_TEXTURE | (mips > 1 ? DDSCAPS_MIPMAP : 0) |
                               (mips > 1 || cube ? DDSCAPS_COMPLEX : 0));
    DdsFilePutU32(h + 108, cube ? DDSCAPS2_CUBEMAP | DDSCAPS2_CUBEMAP_ALLFACES : 0);
    for (const auto& levels : image.faces) {
        for (const ImageLevel& level : levels) {
            out.insert(out.end(), level.bytes.begin(), level.bytes.end());
        }
    }
    return true;
}

} // namespace d3dx::detail
