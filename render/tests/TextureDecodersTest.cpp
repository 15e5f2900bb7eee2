#include "render/TextureDecoders.h"

#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "render/AnimatedTexture.h"
#include "render/tests/FakeVideoDevice.h"
#include "render/tests/KxtTestFile.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace std::string_literals;

// GoogleTest makes a new fixture object for each test, so a device setting changed in one test
// doesn't carry over to the next.
class KxtDecoderTest : public FolderFixture {
protected:
    // Writes the file and decodes it.
    std::unique_ptr<Texture> Decode(const std::string& bytes, const char* name = "T.KXT") {
        // The file must be on disk first, because the decoder receives a name and not the bytes.
        // Tests that expect a refusal look for the default name T.KXT in the log line. The caller
        // owns the result, and a refused file gives an empty pointer.
        folder.Write(name, bytes);
        return std::unique_ptr<Texture>(decoder.Decode(WidenString(name), &device));
    }

    KxtTextureDecoder decoder;
    // Settings such as holdFormat, maxSize and refuseTextures must be set before Decode is called,
    // since they shape the texture made during that call.
    fake::Device device;
};

kxt::Version2 MipmappedVersion2() {
    kxt::Version2 t;
    // At 4 bytes a pixel the levels take 4 x 4 x 4 = 64, 2 x 2 x 4 = 16 and 1 x 1 x 4 = 4 bytes.
    // Level 0 is stored as 0 x 0 yet is expected at the full texture size. The differing second
    // arguments to Pattern let a swapped level show up as a mismatch.
    t.levels = {{0, 0, kxt::Pattern(64, 1)}, {2, 2, kxt::Pattern(16, 2)}, {1, 1, kxt::Pattern(4, 3)}};
    return t;
}

TEST_F(KxtDecoderTest, Version2LoadsEveryLevelStraightIntoTheTexture) {
    const std::unique_ptr<Texture> texture = Decode(kxt::Build(MipmappedVersion2()));
    ASSERT_NE(texture, nullptr);
    const fake::TextureData* data = fake::DataOf(texture.get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->description, kxt::FlatDesc(4, 4, 3));
    EXPECT_EQ(data->name, u"T.KXT");
    EXPECT_EQ(data->lodBias, 0.5f);
    EXPECT_TRUE(data->mipmapping);
    const kxt::Version2 t = MipmappedVersion2();
    for (std::uint32_t level = 0; level < 3; ++level) {
        const auto& buffer = data->levels.buffers[level];
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), t.levels[level].bytes) << level;
    }
    // Converted levels are recorded in writes, so an empty list shows that the bytes were copied
    // without conversion.
    EXPECT_TRUE(data->levels.writes.empty());
}

TEST_F(KxtDecoderTest, Version2WithANonPowerOfTwoSizeClamps) {
    struct Case {
        std::uint32_t width, height;
        bool clamped;
    };
    for (const Case& c :
         {Case{640, 480, true}, Case{512, 256, false}, Case{1, 64, false}, Case{512, 3, true}}) {
        SCOPED_TRACE(c.width);
        kxt::Version2 t;
        t.imageWidth = t.allocWidth = c.width;
        t.imageHeight = t.allocHeight = c.height;
        // The cast comes first so that the whole product is computed as size_t; 640 x 480 x 4
        // gives 1,228,800 bytes.
        t.levels = {{0, 0, kxt::Pattern(static_cast<std::size_t>(c.width) * c.height * 4)}};
        const std::unique_ptr<Texture> texture = Decode(kxt::Build(t));
        ASSERT_NE(texture, nullptr);
        const fake::TextureData* data = fake::DataOf(texture.get());
        EXPECT_EQ(data->address[0], c.clamped ? 3u : 1u);
        EXPECT_EQ(data->address[1], c.clamped ? 3u : 1u);
        // Clamped textures are also expected to have mipmapping off.
        EXPECT_EQ(data->mipmapping, !c.clamped);
    }
}

TEST_F(KxtDecoderTest, Version2ConvertsLevelsTheDeviceHoldsInAnotherFormat) {
    // The device keeps a format other than the file's DXT1, so the level can't be copied as it is
    // and must go through the converter.
    device.holdFormat = PIXEL_A8R8G8B8;
    kxt::Version2 t;
    t.formatCode = 8; // DXT1
    t.imageWidth = t.imageHeight = t.allocWidth = t.allocHeight = 16;
    // DXT1 stores each 4 x 4 pixel block in 8 bytes, so 16 x 16 pixels make 4 x 4 blocks, or 128
    // bytes.
    t.levels = {{0, 0, kxt::Pattern(128)}};
    const std::unique_ptr<Texture> texture = Decode(kxt::Build(t));
    ASSERT_NE(texture, nullptr);
    const fake::TextureData* data = fake::DataOf(texture.get());
    ASSERT_EQ(data->levels.writes.size(), 1u);
    const fake::PixelWrite& write = data->levels.writes[0];
    // The pitch of a compressed level covers one row of blocks, not of pixels: 4 blocks x 8 bytes
    // = 32.
    EXPECT_EQ(write.pitch, 32);
    EXPECT_EQ(write.format, PIXEL_DXT1);
    EXPECT_EQ(write.rect.right, 16);
    EXPECT_EQ(std::string(write.bytes.begin(), write.bytes.end()), t.levels[0].bytes);

    // Fewer bytes than the level's rectangle takes: the converter would read past them.
    t.levels[0].bytes.resize(100);
    LogCapture log;
    EXPECT_EQ(Decode(kxt::Build(t)), nullptr);
    EXPECT_TRUE(log.Contains("T.KXT is not a valid texture"));
}

TEST_F(KxtDecoderTest, LevelsTheDeviceClampedAreConvertedOrDropped) {
    // The device keeps at most 2 x 2: level 0 (4 x 4) fits neither the level nor the image and is
    // dropped; level 1 (2 x 2) is larger than the device's level 1 (1 x 1) and is converted into it.
    device.maxSize = 2;
    kxt::Version2 t;
    t.imageWidth = t.imageHeight = 2;
    t.levels = {{0, 0, kxt::Pattern(64)}, {2, 2, kxt::Pattern(16)}};
    const std::unique_ptr<Texture> texture = Decode(kxt::Build(t));
    ASSERT_NE(texture, nullptr);
    const fake::TextureData* data = fake::DataOf(texture.get());
    // No lock means that neither level was copied directly, so the single write below accounts for
    // all the data that arrived.
    EXPECT_EQ(data->levels.lockCount, 0);
    ASSERT_EQ(data->levels.writes.size(), 1u);
    EXPECT_EQ(data->levels.writes[0].level, 1u);
}

TEST_F(KxtDecoderTest, UnknownFormatCodeGivesNothingSilently) {
    kxt::Version2 t = MipmappedVersion2();
    t.formatCode = 3;
    LogCapture log;
    EXPECT_EQ(Decode(kxt::Build(t)), nullptr);
    // An unsupported format code in an otherwise well-formed file gives null without a log line,
    // unlike the malformed files further down.
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(KxtDecoderTest, Version0LoadsOneFlatTexture) {
    kxt::Version01 t;
    t.version = 0;
    // Two levels, 8 x 4 and 4 x 2, take 128 and 32 bytes.
    t.blocks = {kxt::FlatBlock(8, 4, 2)};
    t.blocks[0].address[0] = 3;
    t.blocks[0].lodBias = -0.25f;
    const std::unique_ptr<Texture> texture = Decode(kxt::Build(t));
    ASSERT_NE(texture, nullptr);
    const fake::TextureData* data = fake::DataOf(texture.get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->address[0], 3u);
    EXPECT_EQ(data->lodBias, -0.25f);
    // Level 1 matches only if the reader moved past exactly the 128 bytes of level 0.
    const auto& level1 = data->levels.buffers[1];
    EXPECT_EQ(std::string(level1.begin(), level1.end()), t.blocks[0].levels[1]);
}

TEST_F(KxtDecoderTest, Version1WithOneTextureIsPlain) {
    kxt::Version01 t;
    t.blocks = {kxt::FlatBlock(4, 4, 1)};
    const std::string file = kxt::Build(t);
    const std::unique_ptr<Texture> texture = Decode(file);
    ASSERT_NE(texture, nullptr);
    // DataOf gives null for an animated texture, as the animation test below relies on, so a
    // non-null result shows that one block without frames became an ordinary texture.
    EXPECT_NE(fake::DataOf(texture.get()), nullptr); // not an animated texture
}

TEST_F(KxtDecoderTest, Version1CubeFillsAllSixFaces) {
    kxt::Block cube;
    cube.description = kxt::FlatDesc(2, 2, 2);
    cube.description.type = TEXTURE_CUBE;
    // The order is by face and then by level: each face's whole mip chain comes before the next
    // face. The start values 0 to 5 and 100 to 105 make every level different.
    for (std::uint8_t face = 0; face < 6; ++face) {
        cube.levels.push_back(kxt::Pattern(16, face));
        cube.levels.push_back(kxt::Pattern(4, static_cast<std::uint8_t>(face + 100)));
    }
    kxt::Version01 t;
    t.blocks = {cube};
    const std::unique_ptr<Texture> texture = Decode(kxt::Build(t));
    ASSERT_NE(texture, nullptr);
    // This must hold before the cast below, which doesn't check the type itself.
    ASSERT_EQ(texture->kind, RESOURCE_CUBE_TEXTURE);
    auto* faces = static_cast<fake::CubeTexture*>(texture.get())->faces;
    for (int face = 0; face < 6; ++face) {
        const auto& level1 = faces[face].levels.buffers[1];
        // With two levels per face, level 1 of face 3 is at index 2 x 3 + 1 = 7.
        EXPECT_EQ(std::string(level1.begin(), level1.end()), cube.levels[2 * face + 1]) << face;
    }
}

TEST_F(KxtDecoderTest, Version1AnimatedPlaysItsFrames) {
    kxt::Version01 t;
    // The second texture's bytes start at 50, which is how it is told apart from the first below.
    t.blocks = {kxt::FlatBlock(4, 4, 1, 1), kxt::FlatBlock(4, 4, 1, 50)};
    // There are more frames than textures: frames refer to textures by index, and texture 0 is
    // used twice.
    t.frames = {{0, 0.5f}, {1, 0.5f}, {0, 1.0f}};
    // After the last frame, play goes on from frame 1, so frame 0 is shown only once.
    t.loopStart = 1;
    const std::unique_ptr<Texture> texture = Decode(kxt::Build(t));
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(fake::DataOf(texture.get()), nullptr);
    auto* animated = static_cast<AnimatedTexture*>(texture.get());
    EXPECT_EQ(animated->device, &device);
    ASSERT_EQ(animated->frameTextures.size(), 2u);
    VideoResource* first = animated->frameTextures[0];
    VideoResource* second = animated->frameTextures[1];
    EXPECT_EQ(fake::DataOf(second)->levels.buffers[0][0], 50);
    EXPECT_EQ(animated->loopStart, 1u);
    // 0.5 s of texture 0, 0.5 s of texture 1, 1 s of texture 0, then 1 and 0 alternating; sampled every
    // half second from 0.25 s on.
    animated->Update(0.25f);
    // The samples fall between frame changes, so rounding can't alter the result. The first pass
    // lasts 2 s: 0.25 s is in frame 0, 0.75 s in frame 1, 1.25 s and 1.75 s in frame 2. At 2.25 s
    // frame 1 is back, followed by frame 2 at 2.75 s and 3.25 s, and frame 1 again at 3.75 s.
    const VideoResource* expected[] = {first, second, first, first, second, first, first, second};
    for (const VideoResource* shown : expected) {
        EXPECT_EQ(animated->GetTexture(), shown);
        animated->Update(0.5f);
    }
    EXPECT_EQ(animated->GetWidth(), 4.0f);
}

// Files that are cut short, malformed or that claim more than they hold: refused with a log line.
TEST_F(KxtDecoderTest, BrokenAndLyingFilesAreRefused) {
    // A valid file with two textures and two frames. The variants below copy it and change one
    // thing, so the refusal can be traced to that change.
    kxt::Version01 animated;
    animated.blocks = {kxt::FlatBlock(4, 4, 1), kxt::FlatBlock(4, 4, 1)};
    animated.frames = {{0, 0.5f}, {1, 0.5f}};
    const std::string good2 = kxt::Build(MipmappedVersion2());
    const std::string good1 = kxt::Build(animated);

    std::vector<std::pair<const char*, std::string>> cases;
    // The s suffix keeps the zero bytes; as a plain C string this would end after the fourth byte.
    cases.emplace_back("short", "KX2\x02\0\0\0\0"s);
    cases.emplace_back("tag", "KX3" + good2.substr(3));
    std::string version3 = good2;
    // The version is the raw byte after the three-letter tag, so this is the value 3 and not the
    // digit.
    version3[3] = 3;
    cases.emplace_back("version", version3);
    cases.emplace_back("header cut", good2.substr(0, 30));
    for (std::size_t cut : {good2.size() - 1, good2.size() - 5, static_cast<std::size_t>(50)}) {
        cases.emplace_back("version 2 cut", good2.substr(0, cut));
    }
    for (std::size_t cut : {good1.size() - 1, good1.size() - 9, static_cast<std::size_t>(60)}) {
        cases.emplace_back("version 1 cut", good1.substr(0, cut));
    }
    // Level 0 of a 4 x 4 texture claims 128 bytes (its level holds 64); the file does hold them.
    kxt::Version2 bigLevel;
    bigLevel.levels = {{0, 0, kxt::Pattern(128)}};
    cases.emplace_back("level larger than the texture", kxt::Build(bigLevel));
    kxt::Version01 bigBlock;
    bigBlock.version = 0;
    bigBlock.blocks = {kxt::FlatBlock(4, 4, 1)};
    // One byte more than the 64 that a 4 x 4 level holds.
    bigBlock.blocks[0].levels[0] = kxt::Pattern(65);
    cases.emplace_back("version 0 level larger than the texture", kxt::Build(bigBlock));
    kxt::Version01 badIndex = animated;
    // Two textures allow the indexes 0 and 1, so 2 is the first one out of range.
    badIndex.frames[1].index = 2;
    cases.emplace_back("frame index", kxt::Build(badIndex));
    kxt::Version01 badLoop = animated;
    // With two frames, a loop start equal to the frame count is already out of range.
    badLoop.loopStart = 2;
    cases.emplace_back("loop start", kxt::Build(badLoop));
    kxt::Version01 noFrames = animated;
    // Two textures need a frame list, while a single texture without one is accepted.
    noFrames.frames.clear();
    cases.emplace_back("no frames", kxt::Build(noFrames));
    kxt::Version01 noTextures;
    noTextures.storedCount = 0;
    cases.emplace_back("no textures", kxt::Build(noTextures));
    kxt::Version01 manyTextures = animated;
    manyTextures.storedCount = 0x7FFFFFFF;
    cases.emplace_back("texture count", kxt::Build(manyTextures));
    kxt::Version01 volume;
    volume.version = 0;
    volume.blocks = {kxt::FlatBlock(4, 4, 1)};
    volume.blocks[0].description.type = TEXTURE_VOLUME;
    cases.emplace_back("volume", kxt::Build(volume));

    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        // A new capture for each case keeps a line logged by an earlier file from satisfying the
        // check.
        LogCapture log;
        EXPECT_EQ(Decode(bytes), nullptr);
        EXPECT_TRUE(log.Contains("T.KXT is not a valid texture"));
    }
    // The list outlives each decode, so a refused animated file must leave no entry behind in it.
    EXPECT_TRUE(AnimatedTextureList().empty());
}

TEST_F(KxtDecoderTest, HugeDeclaredSizesWithoutTheirBytesAreRefusedBeforeATextureIsMade) {
    kxt::Version2 huge2;
    // At 4 bytes a pixel this size would need 16384 x 16384 x 4 bytes, or 1 GiB, while the file
    // holds no pixels at all.
    huge2.imageWidth = huge2.imageHeight = huge2.allocWidth = huge2.allocHeight = 16384;
    huge2.levels = {{0, 0, ""}};
    kxt::Version01 huge0;
    huge0.version = 0;
    huge0.blocks = {kxt::FlatBlock(16384, 16384, 1)};
    huge0.blocks[0].levels[0].clear();
    // No levels at all; a cube whose edge is larger than its allocated size; a format of unknown size.
    kxt::Version2 noLevels = huge2;
    noLevels.levels.clear();
    kxt::Version01 cube;
    cube.version = 0;
    cube.blocks = {kxt::FlatBlock(4, 4, 1)};
    cube.blocks[0].description.type = TEXTURE_CUBE;
    cube.blocks[0].description.width = 8192;
    // Each of the six faces gets the 64 bytes of a 4 x 4 level, far less than a width of 8192
    // would need.
    cube.blocks[0].levels.resize(6, cube.blocks[0].levels[0]);
    kxt::Version01 unknownFormat;
    unknownFormat.version = 0;
    unknownFormat.blocks = {kxt::FlatBlock(4096, 4096, 1)};
    unknownFormat.blocks[0].description.format = static_cast<PixelFormat>(0x7777);
    unknownFormat.blocks[0].levels[0].clear();
    for (const std::string& bytes : {kxt::Build(huge2), kxt::Build(huge0), kxt::Build(noLevels),
                                     kxt::Build(cube), kxt::Build(unknownFormat)}) {
        LogCapture log;
        device.created.clear();
        EXPECT_EQ(Decode(bytes), nullptr);
        EXPECT_TRUE(log.Contains("T.KXT is not a valid texture"));
        // A null result alone could also come from a texture made and then released; the empty
        // list shows that the device never got as far as making one.
        EXPECT_TRUE(device.created.empty());
    }
}

TEST_F(KxtDecoderTest, RefusedTexturesGiveNothing) {
    device.refuseTextures = true;
    EXPECT_EQ(Decode(kxt::Build(MipmappedVersion2())), nullptr);
    kxt::Version01 t;
    t.blocks = {kxt::FlatBlock(4, 4, 1), kxt::FlatBlock(4, 4, 1)};
    // Two blocks take the animated path even though the only frame uses texture 0.
    t.frames = {{0, 1.0f}};
    EXPECT_EQ(Decode(kxt::Build(t)), nullptr);
    EXPECT_TRUE(AnimatedTextureList().empty());
}

TEST(MissingTextureDecoderTest, MakesTheCheckerboard) {
    fake::Device device;
    MissingTextureDecoder decoder;
    // No such file is written: the checkerboard doesn't depend on the path.
    const std::unique_ptr<Texture> texture(decoder.Decode(u"whatever.KXT", &device));
    ASSERT_NE(texture, nullptr);
    const fake::TextureData* data = fake::DataOf(texture.get());
    EXPECT_EQ(data->description, kxt::FlatDesc(64, 64, 1));
    EXPECT_EQ(data->name, u"MISSING");
    // The buffer is read as 32-bit pixels in rows of 64, so index 64 is the first pixel of the
    // second row. The colours alternate at every pixel: 0 and 1 differ, and the next row starts
    // with the opposite colour.
    const auto* pixels = reinterpret_cast<const std::uint32_t*>(data->levels.buffers[0].data());
    EXPECT_EQ(pixels[0], 0x00000000u);
    EXPECT_EQ(pixels[1], 0xFFFFFFFFu);
    EXPECT_EQ(pixels[64], 0xFFFFFFFFu);
    EXPECT_EQ(pixels[65], 0x00000000u);
}

TEST(FindDecoderTest, ChoosesByExtensionIgnoringCase) {
    ResourceFactory factory(u"TextureFactory", u"Texture");
    KxtTextureDecoder kxtDecoder;
    ImageTextureDecoder imageDecoder;
    EXPECT_EQ(FindDecoder(factory, u"a.kxt"), nullptr);
    factory.decoders = {&kxtDecoder, &imageDecoder};
    EXPECT_EQ(FindDecoder(factory, u"Textures\\a.kxt"), &kxtDecoder);
    EXPECT_EQ(FindDecoder(factory, u"b.tga"), &imageDecoder);
    LogCapture log;
    EXPECT_EQ(FindDecoder(factory, u"c.txt"), nullptr);
    // The message is put together from the two names given to the factory and the path that was
    // asked for.
    EXPECT_TRUE(log.Contains("TextureFactory: Texture c.txt cannot be decoded!"));
}

class ImageDecoderTest : public FolderFixture {};

TEST_F(ImageDecoderTest, ReadsTheImageInformationAndLetsTheTextureLoadTheFile) {
    // A 3 x 2 uncompressed true-colour TGA.
    std::string tga(18, '\0');
    // In the 18-byte TGA header, byte 2 is the image type, bytes 12 and 14 are the low bytes of
    // width and height, and byte 16 is the bits per pixel.
    tga[2] = 2;
    tga[12] = 3;
    tga[14] = 2;
    tga[16] = 24;
    // 3 x 2 pixels at 3 bytes each make 18 bytes.
    tga += kxt::Pattern(18);
    folder.Write("Pic.tga", tga);
    folder.Write("Broken.tga", "not an image");
    fake::Device device;
    ImageTextureDecoder decoder;
    const WString path = u"Pic.tga";
    const std::unique_ptr<Texture> texture(decoder.Decode(path, &device));
    ASSERT_NE(texture, nullptr);
    const fake::TextureData* data = fake::DataOf(texture.get());
    EXPECT_EQ(data->description.width, 3u);
    EXPECT_EQ(data->description.textureHeight, 2u);
    EXPECT_EQ(data->description.type, TEXTURE_FLAT);
    EXPECT_EQ(data->loadedFile, path);
    LogCapture log;
    EXPECT_EQ(decoder.Decode(u"Broken.tga", &device), nullptr);
    // An unreadable image gives null without a log line, whereas a malformed KXT file is reported.
    EXPECT_TRUE(log.lines.empty());
}

} // namespace
