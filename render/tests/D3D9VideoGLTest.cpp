// The Direct3D 9 device on OpenGL (llvmpipe when headless): frames read back from the screen, textures
// saved to files and loaded again.

#include "core/Thread.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "render/TextureDecoders.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/DeviceTestSupport.h"

#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// Mesa's driver libraries stay loaded to the end, so that what they keep stays reachable for the leak
// checker after the device has gone.
const bool mesaKept = [] {
    for (const char* library :
         {"libEGL_mesa.so.0", "libglapi.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
        dlopen(library, RTLD_NOW | RTLD_NODELETE);
    }
    return true;
}();

class GLDeviceTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        video = std::make_unique<D3D9Video>();
        std::vector<VideoResource*> none;
        video->CreateRenderer(nullptr, {32, 24}, PIXEL_X8R8G8B8, none);
        ASSERT_NE(video->device, nullptr);
    }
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
        if (!folder.Exists(name)) {
            return nullptr;
        }
        ImageTextureDecoder decoder;
        return std::unique_ptr<Texture>(
            decoder.Decode(folder.Prefix() + WidenString(name.c_str()), video.get()));
    }

    // A queued save's file, once a worker has written it.
    std::unique_ptr<Texture> WaitAndLoad(const std::string& name) {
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
            return 0xDEAD;
        }
        const int bytes = texture.GetFormat() == PIXEL_R8G8B8 ? 3 : 4;
        const auto* p = static_cast<const std::uint8_t*>(locked.bits) + y * locked.pitch + x * bytes;
        const std::uint32_t value = p[0] | (p[1] << 8) | (p[2] << 16);
        texture.Unlock(0);
        return value;
    }

    std::unique_ptr<D3D9Video> video;
};

TEST_F(GLDeviceTest, ClearedFrameIsReadBackThroughGrabScreen) {
    video->BeginScene();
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
        source[i] = 0xFF000000u | (i * 0x0F0000u) | ((15 - i) * 0x000F00u) | (i * 7u);
    }
    texture->WritePixels({0, 0, 4, 4}, 0, {source, 16}, PIXEL_A8R8G8B8);

    struct Case {
        const char* file;
        void (*save)(Texture&, const WString&);
    };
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

TEST_F(GLDeviceTest, QueuedSavesWriteEachTextureWithItsOwnSizeFormatAndName) {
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
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.file);
        std::unique_ptr<Texture> loaded = WaitAndLoad(e.file);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->GetWidth(), e.width);
        EXPECT_EQ(loaded->GetHeight(), e.height);
        EXPECT_EQ(PixelAt(*loaded, 0, 0), e.colour);
        EXPECT_EQ(PixelAt(*loaded, static_cast<int>(e.width) - 1, static_cast<int>(e.height) - 1), e.colour);
    }
}

TEST_F(GLDeviceTest, DumpResourcesSavesEachTextureAndCountsTheLists) {
    std::unique_ptr<Texture> managed(video->CreateTexture(Description(4, 4, PIXEL_A8R8G8B8)));
    std::unique_ptr<Texture> target = Filled(4, 4, PIXEL_A8R8G8B8, {0.0f, 0.0f, 0.0f, 1.0f});
    managed->SetName(u"Textures/Grass.KXT");
    target->SetName(u"Other\\Grass.KXT");
    LogCapture capture;
    video->DumpResources(true);
    EXPECT_TRUE(folder.Exists("TexDump/0_Grass.KXT.BMP"));
    EXPECT_TRUE(folder.Exists("TexDump/1_Grass.KXT.BMP"));
    ASSERT_GE(capture.lines.size(), 6u);
    const std::vector<WString> counts(capture.lines.begin() + 1, capture.lines.begin() + 6);
    EXPECT_EQ(counts, (std::vector<WString>{u"LoadedTextures = 2", u"Other\\Grass.KXT", u"LoadedVBs = 0",
                                            u"LoadedIBs = 0", u"LoadedTextures = 1"}));
}

} // namespace
