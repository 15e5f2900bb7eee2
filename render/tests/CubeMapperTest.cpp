// The cube-map capture on the Direct3D 9 device over OpenGL (llvmpipe when headless), of a room of six
// marked walls written by the test, drawn with the demo content's room shader.

#include "render/modules/CubeMapper.h"

#include "core/Engine.h"
#include "core/VarTree.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "render/d3d9/D3D9Video.h"
#include "render/tests/CubeRoomModel.h"
#include "render/tests/DemoContent.h"
#include "render/tests/DeviceTestSupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A TGA file's pixels as 0xRRGGBB, rows top to bottom; empty when it is not a 24-bit image.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    // Takes x and y inside the image, so callers check the size first.
    std::uint32_t At(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

// Reads uncompressed true-colour files (type 2) of 24 bits. A missing file gives no bytes and so
// fails the same header check as a file of another kind.
Image ReadTga(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Image image;
    if (bytes.size() < 18 || bytes[2] != 2 || bytes[16] != 24) {
        return image;
    }
    // Plain char may be signed; without the cast, bytes from 0x80 up would turn negative and spoil
    // the sums and shifts.
    auto u8 = [&](std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); };
    image.width = u8(12) | u8(13) << 8;
    image.height = u8(14) | u8(15) << 8;
    const bool topDown = (u8(17) & 0x20) != 0;
    // The pixels follow the 18-byte header and an optional identification field whose length is in
    // byte 0.
    const std::size_t start = 18 + u8(0);
    if (bytes.size() < start + std::size_t(image.width) * image.height * 3) {
        return Image{};
    }
    image.pixels.resize(std::size_t(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
        // Unless bit 0x20 of the descriptor is set, the file stores the bottom row first: for a
        // height of 32, row 0 of the image is row 31 of the file.
        const int row = topDown ? y : image.height - 1 - y;
        for (int x = 0; x < image.width; ++x) {
            const std::size_t at = start + (std::size_t(row) * image.width + x) * 3;
            // The file holds blue, green, red, which are put together as 0xRRGGBB.
            image.pixels[std::size_t(y) * image.width + x] = u8(at + 2) << 16 | u8(at + 1) << 8 | u8(at);
        }
    }
    return image;
}

// The fraction is cut off, which loses nothing for the walls, whose components are 0 or 1: {1, 1,
// 0} gives 0xFFFF00.
std::uint32_t Rgb(const Vec3& colour) {
    return std::uint32_t(colour.x * 255) << 16 | std::uint32_t(colour.y * 255) << 8 |
           std::uint32_t(colour.z * 255);
}

class CubeMapperTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        content = std::make_unique<DemoContent>();
        ASSERT_TRUE(MakeCubeRoom(u"Room.KXM", u"kxCubeRoom.KXS", 10.0f).Save());
        video = MakeGLDevice({64, 64});
        ASSERT_NE(video->device, nullptr);
        savedVideo = Engine.video;
        Engine.video = video.get();
        // Raised so that a test can see the module clear it, which is how the program is told to
        // end.
        Engine.SetFlags(kxEngine::ENGINE_RUNNING, true);
    }
    void TearDown() override {
        Engine.SetFlags(kxEngine::ENGINE_RUNNING, false);
        Unset();
        // The global pointer is put back before the device it points to is destroyed.
        Engine.video = savedVideo;
        video.reset();
        content.reset();
        FolderFixture::TearDown();
    }

    std::filesystem::path Face(int i) const {
        return std::filesystem::path(folder.path) / ("CubeFace_" + std::to_string(i) + ".TGA");
    }
    int FacesWritten() const {
        int count = 0;
        for (int i = 0; i < 6; ++i) {
            count += std::filesystem::exists(Face(i)) ? 1 : 0;
        }
        return count;
    }
    // Entries are never removed: the test marks its own entry set or unset.
    static void SetSize(const std::u16string& value) {
        VarEntry& entry = ConsoleVariables.Entry(u"CUBESIZE");
        entry.value = value;
        entry.isSet = true;
    }
    static void Unset() {
        VarEntry& entry = ConsoleVariables.Entry(u"CUBESIZE");
        // Both the value and the mark are cleared, as the entry outlives the test and would pass
        // its size on to the next one.
        entry.value.clear();
        entry.isSet = false;
    }

    std::unique_ptr<DemoContent> content; // the room's shader
    std::unique_ptr<D3D9Video> video;
    EngineVideo* savedVideo = nullptr;
};

} // namespace

TEST_F(CubeMapperTest, EachFaceHoldsItsWallInTheCubeLayoutAndTheProgramEnds) {
    SetSize(u"32");
    // Creating the module does the whole capture; the files can be read as soon as Create returns.
    std::unique_ptr<MLP> module(CubeMapperFactory().Create(u"Room.KXM"));
    EXPECT_FALSE(Engine.IsRunning());
    EXPECT_TRUE(CubeMapperFactory().releasesQueue);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const Image image = ReadTga(Face(i));
        ASSERT_EQ(image.width, 32);
        ASSERT_EQ(image.height, 32);
        // The faces are numbered in the order of CUBE_ROOM_WALLS. Seen from the centre, the mark
        // covers 0.3 / 0.98 to 0.8 / 0.98 of the half width, about pixels 21 to 29 of 32 across
        // and 3 to 11 down, so (24, 8) is inside it.
        const std::uint32_t wall = Rgb(CUBE_ROOM_WALLS[i].colour);
        // The mark lies up and right of the centre; the other quarters show the wall.
        EXPECT_EQ(image.At(24, 8), 0u);
        EXPECT_EQ(image.At(8, 8), wall);
        EXPECT_EQ(image.At(8, 24), wall);
        EXPECT_EQ(image.At(24, 24), wall);
        // Just off the centre and still short of the mark, which begins near pixel 21.
        EXPECT_EQ(image.At(16, 16), wall);
    }
}

TEST_F(CubeMapperTest, UnsetTheFacesAre128AndAModelThatDidNotLoadStillGivesSixFiles) {
    Unset();
    LogCapture log;
    std::unique_ptr<MLP> module(CubeMapperFactory().Create(u"Missing.KXM"));
    EXPECT_FALSE(Engine.IsRunning());
    // A missing model is not a refusal: the faces are still drawn and written, at the default size
    // of 128.
    EXPECT_FALSE(log.Contains("cannot capture"));
    for (int i = 0; i < 6; ++i) {
        const Image image = ReadTga(Face(i));
        EXPECT_EQ(image.width, 128);
        EXPECT_EQ(image.height, 128);
    }
}

TEST_F(CubeMapperTest, RefusalsLogWriteNothingAndEndTheProgram) {
    struct Case {
        const char* name;
        std::u16string size;
        bool withDevice;
    };
    // One more than the device allows, taken from the device itself so that the case holds on
    // whatever hardware runs it.
    const std::u16string tooBig = WidenString(std::to_string(video->maxTextureWidth + 1).c_str());
    const Case cases[] = {
        {"no device", u"32", false},
        {"zero", u"0", true},
        {"negative", u"-16", true},
        {"above the largest texture", tooBig, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The refusal in the case before cleared the flag, so it is raised again; otherwise the
        // check below would pass without the module doing anything.
        Engine.SetFlags(kxEngine::ENGINE_RUNNING, true);
        Engine.video = c.withDevice ? video.get() : nullptr;
        SetSize(c.size);
        // A new capture for each case, so that a message from an earlier one does not count.
        LogCapture log;
        std::unique_ptr<MLP> module(CubeMapperFactory().Create(u"Room.KXM"));
        EXPECT_TRUE(log.Contains("kxCubeMapper: cannot capture"));
        EXPECT_FALSE(Engine.IsRunning());
        // The refusal comes before the first face is written, so no partial set is left behind.
        EXPECT_EQ(FacesWritten(), 0);
    }
    Engine.video = video.get();
}
