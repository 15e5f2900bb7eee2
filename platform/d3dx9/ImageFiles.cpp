// Image files: reading and writing them through the path mapping, telling their kind by their first
// bytes, decoding JPG, PNG, BMP, TGA and GIF with stb_image and TIF with libtiff, and encoding BMP, JPG
// and PNG with stb_image_write.

#include "platform/d3dx9/D3DX9Local.h"
#include "platform/win32/Files.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stb_image.h>
#include <stb_image_write.h>
#include <tiffio.h>

namespace d3dx::detail {

namespace {

constexpr long MAX_FILE_BYTES = 1L << 30;
// Checked against the dimensions a file declares before its pixels are decoded. 8192x8192 is the
// largest square allowed, which takes 256 MiB at four bytes a pixel. DDS files go by their own
// edge limit instead.
constexpr std::uint64_t MAX_PIXELS = 1ull << 26;

// The length is passed separately because a signature may contain zero bytes, as the TIFF ones do.
bool StartsWith(const std::vector<std::uint8_t>& bytes, const char* magic, std::size_t length) {
    return bytes.size() >= length && std::memcmp(bytes.data(), magic, length) == 0;
}

// The kind of file by its first bytes; TGA has no signature and is what stb_image takes otherwise.
bool DetectKind(const std::vector<std::uint8_t>& bytes, D3DXIMAGE_FILEFORMAT& out) {
    if (IsDds(bytes)) {
        out = D3DXIFF_DDS;
    } else if (StartsWith(bytes, "\x89PNG", 4)) {
        out = D3DXIFF_PNG;
    } else if (StartsWith(bytes, "\xFF\xD8\xFF", 3)) {
        out = D3DXIFF_JPG;
    } else if (StartsWith(bytes, "BM", 2)) {
        out = D3DXIFF_BMP;
    } else if (StartsWith(bytes, "GIF8", 4)) {
        out = D3DXIFF_GIF;
    } else if (StartsWith(bytes, "II*\0", 4) || StartsWith(bytes, "MM\0*", 4)) {
        // The two signatures are the little-endian and big-endian forms of TIFF.
        out = D3DXIFF_TIF;
    } else if (StartsWith(bytes, "8BPS", 4) || StartsWith(bytes, "#?", 2) ||
               StartsWith(bytes, "\x53\x80\xF6\x34", 4) ||
               (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7')) {
        // Without this test they would fall through to TGA, and stb_image could decode them under
        // the wrong kind.
        return false; // kinds stb_image knows but this layer does not offer
    } else {
        out = D3DXIFF_TGA;
    }
    return true;
}

// The Direct3D format that describes a file's pixels, from its channel count.
D3DFORMAT FormatOfChannels(D3DXIMAGE_FILEFORMAT kind, int channels) {
    // Two channels are grey with alpha, so they need an alpha format just as four do. This format
    // only describes the file; the decoders here store A8R8G8B8 regardless.
    if (channels == 2 || channels == 4) {
        return d3d9::D3DFMT_A8R8G8B8;
    }
    return kind == D3DXIFF_JPG || channels == 1 ? d3d9::D3DFMT_X8R8G8B8 : d3d9::D3DFMT_R8G8B8;
}

// Rows of 8-bit RGBA as A8R8G8B8 bytes.
void RgbaToArgb(const std::uint8_t* rgba, std::size_t pixels, std::vector<std::uint8_t>& out) {
    // A8R8G8B8 is a little-endian 32-bit value, so its bytes lie as B, G, R, A. The pixel 10, 20,
    // 30, 40 becomes 30, 20, 10, 40.
    out.resize(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        out[i * 4 + 0] = rgba[i * 4 + 2];
        out[i * 4 + 1] = rgba[i * 4 + 1];
        out[i * 4 + 2] = rgba[i * 4 + 0];
        out[i * 4 + 3] = rgba[i * 4 + 3];
    }
}

// ---- TIFF over memory

struct TiffMemory {
    // Borrowed from the caller; the vector must stay alive and unchanged while the TIFF handle is
    // open.
    const std::vector<std::uint8_t>* bytes;
    toff_t position;
};

tmsize_t TiffRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto* m = static_cast<TiffMemory*>(handle);
    // Testing the position first keeps the unsigned subtraction below from wrapping. At or past
    // the end the read yields 0 bytes, and near it a short count.
    if (size <= 0 || m->position >= m->bytes->size()) {
        return 0;
    }
    auto n = std::min<std::size_t>(static_cast<std::size_t>(size), m->bytes->size() - m->position);
    std::memcpy(buffer, m->bytes->data() + m->position, n);
    m->position += n;
    return static_cast<tmsize_t>(n);
}

// The memory is only read, so a write reports that nothing was stored.
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* m = static_cast<TiffMemory*>(handle);
    toff_t base = whence == SEEK_CUR ? m->position : whence == SEEK_END ? m->bytes->size() : 0;
    // The position may land past the end; TiffRead then returns 0.
    m->position = base + offset;
    return m->position;
}

// The bytes belong to the caller, so there is nothing to release.
int TiffClose(thandle_t) {
    return 0;
}

toff_t TiffSize(thandle_t handle) {
    return static_cast<TiffMemory*>(handle)->bytes->size();
}

// Opens TIFF bytes; null when libtiff cannot. libtiff's messages are silenced once for the process.
TIFF* OpenTiff(TiffMemory& memory) {
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
    // The handle keeps the address of memory, which must therefore outlive the handle. The m in
    // the mode turns off memory mapping, which fits the null map callbacks.
    return TIFFClientOpen("memory", "rm", &memory, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                          nullptr, nullptr);
}

HRESULT TiffInfo(const std::vector<std::uint8_t>& bytes, D3DXIMAGE_INFO& info) {
    TiffMemory memory{&bytes, 0};
    TIFF* tiff = OpenTiff(memory);
    if (tiff == nullptr) {
        return D3DXERR_INVALIDDATA;
    }
    // TIFFGetField leaves its output alone when a tag is absent, so starting at 0 makes a missing
    // size fail the check below.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samples = 1;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFClose(tiff);
    // The product is taken in 64 bits; in 32 bits 65536x65536 would wrap to 0 and pass.
    if (width == 0 || height == 0 || std::uint64_t(width) * height > MAX_PIXELS) {
        return D3DXERR_INVALIDDATA;
    }
    info = D3DXIMAGE_INFO{
        width, height, 1, 1, FormatOfChannels(D3DXIFF_TIF, samples), d3d9::D3DRTYPE_TEXTURE, D3DXIFF_TIF};
    return d3d9::D3D_OK;
}

HRESULT DecodeTiff(const std::vector<std::uint8_t>& bytes, Image& out) {
    Image image;
    // Runs first so that the size limit holds before the raster is allocated.
    HRESULT hr = TiffInfo(bytes, image.info);
    if (d3d9::FAILED(hr)) {
        return hr;
    }
    // A second handle with a fresh position, since TiffInfo closed its own.
    TiffMemory memory{&bytes, 0};
    TIFF* tiff = OpenTiff(memory);
    if (tiff == nullptr) {
        return D3DXERR_INVALIDDATA;
    }
    UINT width = image.info.Width;
    UINT height = image.info.Height;
    std::vector<std::uint32_t> raster(std::size_t(width) * height);
    // The orientation is requested because libtiff's plain RGBA call puts the bottom row first.
    // The final 0 asks it to carry on after read errors where it can.
    int ok = TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(tiff);
    if (ok == 0) {
        return D3DXERR_INVALIDDATA;
    }
    image.storage = d3d9::D3DFMT_A8R8G8B8;
    ImageLevel level{width, height, {}};
    // libtiff's pixels hold red in the low byte: in memory R, G, B, A.
    RgbaToArgb(reinterpret_cast<const std::uint8_t*>(raster.data()), raster.size(), level.bytes);
    image.faces.assign(1, {std::move(level)});
    out = std::move(image);
    return d3d9::D3D_OK;
}

// The encoder may hand over its output in several pieces, so each call appends.
void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* p = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

} // namespace

// out is meaningful only when this returns true; a short read leaves it resized and partly filled.
bool ReadFileBytes(LPCWSTR path, std::vector<std::uint8_t>& out) {
    if (path == nullptr) {
        return false;
    }
    FILE* file = win32::_wfopen(path, u"rb");
    if (file == nullptr) {
        return false;
    }
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(file) : -1;
    // ftell reports failure as -1, which the lower bound catches. The rewind is needed because the
    // size was found by seeking to the end.
    ok = ok && size >= 0 && size <= MAX_FILE_BYTES && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        out.resize(static_cast<std::size_t>(size));
        // An empty file counts as success with no bytes, and fread is skipped because an empty
        // vector may have no buffer.
        ok = size == 0 || std::fread(out.data(), 1, out.size(), file) == out.size();
    }
    std::fclose(file);
    return ok;
}

bool WriteFileBytes(LPCWSTR path, const std::vector<std::uint8_t>& bytes) {
    if (path == nullptr) {
        return false;
    }
    FILE* file = win32::_wfopen(path, u"wb");
    if (file == nullptr) {
        return false;
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose flushes buffered data and can fail where fwrite did not. It stands first in the
    // condition so the file is closed even after a failed write.
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

HRESULT ReadImageInfo(const std::vector<std::uint8_t>& bytes, D3DXIMAGE_INFO& info) {
    D3DXIMAGE_FILEFORMAT kind;
    // stb_image takes the length as an int, so longer input is refused before the casts below.
    if (bytes.size() > INT_MAX || !DetectKind(bytes, kind)) {
        return D3DXERR_INVALIDDATA;
    }
    if (kind == D3DXIFF_DDS) {
        return ReadDdsInfo(bytes, info);
    }
    if (kind == D3DXIFF_TIF) {
        return TiffInfo(bytes, info);
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    // Reads only the header, so the size limit applies before pixels are decoded.
    if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels) ==
            0 ||
        width <= 0 || height <= 0 || std::uint64_t(width) * std::uint64_t(height) > MAX_PIXELS) {
        return D3DXERR_INVALIDDATA;
    }
    info = D3DXIMAGE_INFO{static_cast<UINT>(width),         static_cast<UINT>(height), 1,   1,
                          FormatOfChannels(kind, channels), d3d9::D3DRTYPE_TEXTURE,    kind};
    return d3d9::D3D_OK;
}

HRESULT DecodeImageFile(const std::vector<std::uint8_t>& bytes, Image& out) {
    D3DXIMAGE_INFO info{};
    // Settles the kind and the size limits first; the decoding below relies on both.
    HRESULT hr = ReadImageInfo(bytes, info);
    if (d3d9::FAILED(hr)) {
        return hr;
    }
    if (info.ImageFileFormat == D3DXIFF_DDS) {
        return ReadDds(bytes, out);
    }
    if (info.ImageFileFormat == D3DXIFF_TIF) {
        return DecodeTiff(bytes, out);
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    // The 4 asks for RGBA output whatever the file holds, while channels still reports the file's
    // own count.
    stbi_uc* pixels =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (pixels == nullptr) {
        return D3DXERR_INVALIDDATA;
    }
    Image image;
    image.info = info;
    // The dimensions come from the decode itself, so info agrees with the pixel data. Format keeps
    // describing the file, and storage names the layout actually held.
    image.info.Width = static_cast<UINT>(width);
    image.info.Height = static_cast<UINT>(height);
    image.storage = d3d9::D3DFMT_A8R8G8B8;
    ImageLevel level{static_cast<UINT>(width), static_cast<UINT>(height), {}};
    RgbaToArgb(pixels, std::size_t(width) * std::size_t(height), level.bytes);
    // RgbaToArgb has copied the pixels, so stb_image's buffer can be released.
    stbi_image_free(pixels);
    image.faces.assign(1, {std::move(level)});
    out = std::move(image);
    return d3d9::D3D_OK;
}

// Writes BMP, JPG and PNG and returns false for other formats. The image must hold four floats per
// pixel, whether or not alpha is written.
bool EncodeImageFile(const ColorImage& image, D3DXIMAGE_FILEFORMAT format, bool alpha,
                     std::vector<std::uint8_t>& out) {
    // The width limit keeps w * channels, the PNG row stride, within int for up to four channels.
    if (image.width == 0 || image.height == 0 || image.width > INT_MAX / 4) {
        return false;
    }
    // Alpha is kept only for PNG; the other kinds drop it even when the caller asks for it.
    int channels = format == D3DXIFF_PNG && alpha ? 4 : 3;
    std::vector<std::uint8_t> pixels(std::size_t(image.width) * image.height * channels);
    for (std::size_t i = 0, n = std::size_t(image.width) * image.height; i < n; ++i) {
        for (int c = 0; c < channels; ++c) {
            float v = image.rgba[i * 4 + c];
            // Clamps before converting, since a float outside the byte range has no defined
            // conversion. Adding 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
            pixels[i * channels + c] = static_cast<std::uint8_t>(v <= 0.0f   ? 0
                                                                 : v >= 1.0f ? 255
                                                                             : v * 255.0f + 0.5f);
        }
    }
    // Cleared because AppendBytes adds to the end. An unsupported format therefore also leaves out
    // empty.
    out.clear();
    auto w = static_cast<int>(image.width);
    auto h = static_cast<int>(image.height);
    int ok = 0;
    switch (format) {
        case D3DXIFF_BMP:
            ok = stbi_write_bmp_to_func(AppendBytes, &out, w, h, channels, pixels.data());
            break;
        case D3DXIFF_JPG:
            ok = stbi_write_jpg_to_func(AppendBytes, &out, w, h, channels, pixels.data(), 95);
            break;
        case D3DXIFF_PNG:
            ok = stbi_write_png_to_func(AppendBytes, &out, w, h, channels, pixels.data(), w * channels);
            break;
        default:
            return false;
    }
    return ok != 0;
}

} // namespace d3dx::detail
