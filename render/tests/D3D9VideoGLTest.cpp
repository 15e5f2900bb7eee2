// The Direct3D 9 device on OpenGL (llvmpipe when headless): frames read back from the screen, textures
// saved to files and loaded again.

#include "core/Thread.h"
#include "core/files/FileProvider.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "render/TextureDecoders.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DeviceTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>

namespace {

// Files that exist only inside the provider, as the entries of an archive do.
class MemoryProvider : public FileProvider {
public:
    bool Exists(const WString& name) override { return files.count(name) != 0; }
    bool IsReadable(const WString& name) override { return Exists(name); }
    bool IsWritable(const WString&) override { return false; }
    // The lookup is exact, so a caller must pass the very name used as the key, folders and
    // backslashes included. A name that is not in the map gives null rather than an empty stream.
    ReadStream* Open(const WString& name) override {
        const auto found = files.find(name);
        if (found == files.end()) {
            return nullptr;
        }
        return new MemoryReadStream(name, found->second.data(),
                                    static_cast<std::int32_t>(found->second.size()));
    }
    // Open makes each stream with new, so it has to come back here to be freed.
    void Close(ReadStream* stream) override { delete stream; }
    bool FindFiles(std::vector<WString>&, const WString&, bool, bool) override { return false; }

    std::map<WString, std::string> files;
};

// Writes the value low byte first, as DDS headers store numbers: 124 becomes 7C 00 00 00. It
// overwrites bytes and never grows the string, so at + 4 must not exceed its size.
void PutU32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * i));
    }
}

// A 2 x 2 A8R8G8B8 DDS cube map of one level; face f is 0xRRGGBB = (f + 1) * 0x200000.
std::string CubeDds() {
    // Four bytes of magic and a 124-byte header. Fields that are not set below, such as the mip
    // count, stay zero.
    std::string dds(128, '\0');
    dds.replace(0, 4, "DDS ");
    PutU32(dds, 4, 124);
    PutU32(dds, 8, 0x1007); // caps, height, width, pixel format
    PutU32(dds, 12, 2);     // height
    PutU32(dds, 16, 2);     // width
    PutU32(dds, 76, 32);    // pixel format size
    PutU32(dds, 80, 0x41);  // RGB with alpha
    PutU32(dds, 88, 32);    // bits
    // The four masks for red, green, blue and alpha. With the low byte stored first, a pixel lies
    // in the file as blue, green, red, alpha.
    PutU32(dds, 92, 0x00FF0000u);
    PutU32(dds, 96, 0x0000FF00u);
    PutU32(dds, 100, 0x000000FFu);
    PutU32(dds, 104, 0xFF000000u);
    PutU32(dds, 108, 0x1008); // texture, complex
    PutU32(dds, 112, 0xFE00); // cube map, all faces
    for (std::uint32_t face = 0; face < 6; ++face) {
        for (int pixel = 0; pixel < 4; ++pixel) {
            // The string grows before the write because PutU32 needs its four bytes to exist. Six
            // faces of 16 bytes bring the file to 128 + 96 = 224 bytes.
            dds.resize(dds.size() + 4);
            // Only red differs between faces, from 0x20 on face 0 to 0xC0 on face 5, so a swapped
            // or repeated face shows in one pixel.
            PutU32(dds, dds.size() - 4, 0xFF000000u | (face + 1) * 0x200000u);
        }
    }
    return dds;
}

class GLDeviceTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        video = MakeGLDevice({32, 24});
        // A fatal failure in SetUp keeps the test body from running, so the tests use the device
        // without checking it again.
        ASSERT_NE(video->device, nullptr);
    }
    // The device goes before the base class tears down the folder that saves are written to.
    void TearDown() override {
        video.reset();
        FolderFixture::TearDown();
    }

    static TextureDesc Description(int width, int height, PixelFormat format) {
        TextureDesc description;
        description.format = format;
        description.width = description.textureWidth = static_cast<std::uint32_t>(width);
        description.height = description.textureHeight = static_cast<std::uint32_t>(height);
        description.mipLevels = 1;
        return description;
    }

    // A render-target texture in one colour.
    std::unique_ptr<Texture> Filled(int width, int height, PixelFormat format, const Colour4& colour) {
        // Returns null when the texture cannot be created, so callers assert on the result before
        // they use it.
        TextureDesc description = Description(width, height, format);
        description.renderTarget = 1;
        std::unique_ptr<Texture> texture(video->CreateTexture(description));
        if (texture != nullptr) {
            texture->Fill(nullptr, colour);
        }
        return texture;
    }

    // The file below the write folder loaded as a texture; null while it cannot be read.
    std::unique_ptr<Texture> Load(const std::string& name) {
        // WaitAndLoad polls through here, so a file that is not there yet must give null quietly
        // instead of reaching the decoder.
        if (!folder.Exists(name)) {
            return nullptr;
        }
        ImageTextureDecoder decoder;
        return std::unique_ptr<Texture>(decoder.Decode(WidenString(name.c_str()), video.get()));
    }

    // A queued save's file, once a worker has written it.
    std::unique_ptr<Texture> WaitAndLoad(const std::string& name) {
        // At most 6000 tries with 5 ms between them, about 30 seconds, after which the caller's
        // null check fails. A file that exists but does not decode yet is simply tried again.
        for (int i = 0; i < 6000; ++i) {
            if (std::unique_ptr<Texture> texture = Load(name)) {
                return texture;
            }
            SleepSeconds(0.005f);
        }
        return nullptr;
    }

    // 0xRRGGBB of a pixel of level 0.
    static std::uint32_t PixelAt(Texture& texture, int x, int y) {
        const int width = static_cast<int>(texture.GetAllocWidth());
        const int height = static_cast<int>(texture.GetAllocHeight());
        const LockedRect locked = texture.Lock({0, 0, width, height}, 0);
        if (locked.bits == nullptr) {
            // A marker for a failed lock. It equals none of the colours the tests expect, so the
            // comparison fails instead of passing by chance.
            return 0xDEAD;
        }
        // Every format but R8G8B8 is read as four bytes per pixel, so this helper suits only
        // 24-bit and 32-bit textures.
        const int bytes = texture.GetFormat() == PIXEL_R8G8B8 ? 3 : 4;
        const auto* p = static_cast<const std::uint8_t*>(locked.bits) + y * locked.pitch + x * bytes;
        // Bytes lie in memory as blue, green, red: 30 20 10 gives 0x102030. The fourth byte is
        // left out, so alpha is not compared. The value is taken before Unlock, after which the
        // pointer must not be used.
        const std::uint32_t value = p[0] | (p[1] << 8) | (p[2] << 16);
        texture.Unlock(0);
        return value;
    }

    std::unique_ptr<D3D9Video> video;
};

TEST_F(GLDeviceTest, ClearedFrameIsReadBackThroughGrabScreen) {
    video->BeginScene();
    // 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153, which gives the 0x336699 expected below.
    video->Clear(0.2f, 0.4f, 0.6f, 1.0f, 1.0f, 0);
    video->EndScene();
    video->Present();
    EXPECT_EQ(GrabFrame(*video, 32, 24), std::vector<std::uint32_t>(32 * 24, 0x336699u));
}

TEST_F(GLDeviceTest, TextureSavedAtOnceLoadsAgainWithItsPixels) {
    std::unique_ptr<Texture> texture(video->CreateTexture(Description(4, 4, PIXEL_A8R8G8B8)));
    ASSERT_NE(texture, nullptr);
    std::uint32_t source[16];
    for (std::uint32_t i = 0; i < 16; ++i) {
        // Red rises by 15 per pixel, green falls by 15 and blue rises by 7, so all sixteen pixels
        // differ and a flipped row or swapped channel is noticed. Pixel 1 is 0xFF0FD207. The
        // largest channel value is 225, so nothing carries into the next one.
        source[i] = 0xFF000000u | (i * 0x0F0000u) | ((15 - i) * 0x000F00u) | (i * 7u);
    }
    texture->WritePixels({0, 0, 4, 4}, 0, {source, 16}, PIXEL_A8R8G8B8);

    struct Case {
        const char* file;
        void (*save)(Texture&, const WString&);
    };
    // Load follows each save without waiting, so both ways must have finished the file by the time
    // they return.
    const Case cases[] = {
        {"Saved.PNG", [](Texture& t, const WString& name) { t.SaveImage(name, u"PNG Immediate"); }},
        {"Saved.BMP", [](Texture& t, const WString& name) { t.Save(name); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        c.save(*texture, WidenString(c.file));
        std::unique_ptr<Texture> loaded = Load(c.file);
        ASSERT_NE(loaded, nullptr);
        ASSERT_EQ(loaded->GetWidth(), 4.0f);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(PixelAt(*loaded, i % 4, i / 4), source[i] & 0xFFFFFFu) << i;
        }
    }
}

TEST_F(GLDeviceTest, ImagesLoadThroughTheFileProvidersAndCubeMapsKeepEveryFace) {
    MemoryProvider archive;
    std::string tga(18, '\0'); // 2 x 1, 24-bit, bottom row first
    tga[2] = 2;
    tga[12] = 2;
    tga[14] = 1;
    tga[16] = 24;
    // One row of two pixels in blue, green, red order, so the first is 0x102030 and the second
    // 0x405060.
    tga += std::string("\x30\x20\x10\x60\x50\x40", 6);
    archive.files[u"Textures\\Pic.tga"] = tga;
    archive.files[u"Textures\\Sky.dds"] = CubeDds();
    FileProviders.push_back(&archive);
    ImageTextureDecoder decoder;
    std::unique_ptr<Texture> flat(decoder.Decode(u"Textures\\Pic.tga", video.get()));
    std::unique_ptr<Texture> sky(decoder.Decode(u"Textures\\Sky.dds", video.get()));
    // The list holds a pointer to a local object, so it is removed before the first assertion that
    // could leave the test early.
    FileProviders.pop_back();

    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->GetWidth(), 2.0f);
    EXPECT_EQ(PixelAt(*flat, 0, 0), 0x102030u);
    EXPECT_EQ(PixelAt(*flat, 1, 0), 0x405060u);
    ASSERT_NE(sky, nullptr);
    auto* cube = dynamic_cast<CubeTexture*>(sky.get());
    ASSERT_NE(cube, nullptr);
    for (std::uint32_t face = 0; face < 6; ++face) {
        VideoResource* surface = cube->GetFace(face);
        ASSERT_NE(surface, nullptr);
        const LockedRect locked = surface->Lock({0, 0, 2, 2}, 0);
        ASSERT_NE(locked.bits, nullptr);
        std::uint32_t pixel = 0;
        // One row down and one pixel across, the last pixel of the 2 x 2 face, so the row pitch is
        // tested too. The copy avoids reading through a pointer that may not be aligned.
        std::memcpy(&pixel, static_cast<const std::uint8_t*>(locked.bits) + locked.pitch + 4, 4);
        surface->Unlock(0);
        EXPECT_EQ(pixel & 0xFFFFFFu, (face + 1) * 0x200000u) << face;
    }
}

TEST_F(GLDeviceTest, QueuedSavesWriteEachTextureWithItsOwnSizeFormatAndName) {
    // Red and blue both hold 64 pixels but differ in shape and format, so a save that took the
    // other's size would be caught by the width and height checks.
    std::unique_ptr<Texture> red = Filled(8, 8, PIXEL_A8R8G8B8, {1.0f, 0.0f, 0.0f, 1.0f});
    std::unique_ptr<Texture> blue = Filled(16, 4, PIXEL_X8R8G8B8, {0.0f, 0.0f, 1.0f, 1.0f});
    std::unique_ptr<Texture> green = Filled(4, 4, PIXEL_A8R8G8B8, {0.0f, 1.0f, 0.0f, 1.0f});
    ASSERT_NE(red, nullptr);
    ASSERT_NE(blue, nullptr);
    ASSERT_NE(green, nullptr);
    // Two long names that agree in their first 70 characters.
    const std::string common(70, 'n');
    red->SaveImage(u"Red.PNG", u"PNG");
    blue->SaveImage(u"Blue.PNG", u"PNG");
    red->SaveAs(WidenString((common + "Red.PNG").c_str()), u"PNG");
    blue->SaveAs(WidenString((common + "Blue.PNG").c_str()), u"PNG");
    // More saves of one size than its pool holds: the later ones wait for the earlier ones' surfaces.
    for (int i = 0; i < 6; ++i) {
        green->SaveAs(WidenString(("Green" + std::to_string(i) + ".PNG").c_str()), u"PNG");
    }

    struct Expected {
        std::string file;
        float width;
        float height;
        std::uint32_t colour;
    };
    std::vector<Expected> expected = {{"Red.PNG", 8, 8, 0xFF0000},
                                      {"Blue.PNG", 16, 4, 0x0000FF},
                                      {common + "Red.PNG", 8, 8, 0xFF0000},
                                      {common + "Blue.PNG", 16, 4, 0x0000FF}};
    for (int i = 0; i < 6; ++i) {
        expected.push_back({"Green" + std::to_string(i) + ".PNG", 4, 4, 0x00FF00});
    }
    // All ten saves are queued before the first wait, so they can overlap and finish in any order.
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.file);
        std::unique_ptr<Texture> loaded = WaitAndLoad(e.file);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->GetWidth(), e.width);
        EXPECT_EQ(loaded->GetHeight(), e.height);
        EXPECT_EQ(PixelAt(*loaded, 0, 0), e.colour);
        // The opposite corner, (15, 3) for the blue texture, shows that the whole surface was
        // copied and not just its start.
        EXPECT_EQ(PixelAt(*loaded, static_cast<int>(e.width) - 1, static_cast<int>(e.height) - 1), e.colour);
    }
}

TEST_F(GLDeviceTest, DumpResourcesSavesEachTextureAndCountsTheLists) {
    std::unique_ptr<Texture> managed(video->CreateTexture(Description(4, 4, PIXEL_A8R8G8B8)));
    std::unique_ptr<Texture> target = Filled(4, 4, PIXEL_A8R8G8B8, {0.0f, 0.0f, 0.0f, 1.0f});
    // Both names end in the same file name, one after a slash and one after a backslash. The
    // number in front keeps the two dumped files apart.
    managed->SetName(u"Textures/Grass.KXT");
    target->SetName(u"Other\\Grass.KXT");
    LogCapture capture;
    video->DumpResources(true);
    EXPECT_TRUE(folder.Exists("TexDump/0_Grass.KXT.BMP"));
    EXPECT_TRUE(folder.Exists("TexDump/1_Grass.KXT.BMP"));
    ASSERT_GE(capture.lines.size(), 6u);
    // The first captured line is skipped and the next five are compared, hence the check for at
    // least six. Only the render target's name is expected among them.
    const std::vector<WString> counts(capture.lines.begin() + 1, capture.lines.begin() + 6);
    EXPECT_EQ(counts, (std::vector<WString>{u"LoadedTextures = 2", u"Other\\Grass.KXT", u"LoadedVBs = 0",
                                            u"LoadedIBs = 0", u"LoadedTextures = 1"}));
}

} // namespace
