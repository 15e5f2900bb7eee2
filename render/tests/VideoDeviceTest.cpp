/*
 * Checks how a video device loads, shares and releases textures, mostly by writing files into a
 * test folder, loading them by name and inspecting the device's texture table. The fixture
 * replaces the global texture factory's decoders and folders in SetUp and restores them in
 * TearDown, so loads inside it see only its two decoders and the Textures folder. The tests
 * without the fixture work on a fake device directly: target stacks, the engine-side interface,
 * occlusion queries and listeners, read back from the calls the fake records.
 */
#include "render/VideoDevice.h"

#include "core/NameId.h"
#include "core/ResourceFactory.h"
#include "core/VarTree.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "render/AnimatedTexture.h"
#include "render/OcclusionQuery.h"
#include "render/TextureDecoders.h"
#include "render/tests/FakeVideoDevice.h"
#include "render/tests/KxtTestFile.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Any ".JPG" name becomes a 2 x 2 texture; counts its calls.
class CountingImageDecoder : public TextureDecoder {
public:
    // The extension is upper case, while a test below loads Pic.jpg through this decoder, so the
    // factory has to match extensions without regard to case.
    CountingImageDecoder() { extensions = {u"JPG"}; }
    Texture* Decode(const WString& path, VideoDevice* device) override {
        // The number of paths tells a test how many loads reached decoding and were not answered
        // from the texture table.
        paths.push_back(path);
        return device->CreateTexture(kxt::FlatDesc(2, 2, 1));
    }
    std::vector<WString> paths;
};

class VideoDeviceTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        savedDecoders = TextureFactory().decoders;
        savedFolders = TextureFactory().folders;
        // The factory is global and now holds raw pointers to members of this fixture. TearDown
        // must put the saved list back, or they would dangle after the test.
        TextureFactory().decoders = {&kxtDecoder, &imageDecoder};
        TextureFactory().folders = {u"Textures"};
    }
    void TearDown() override {
        TextureFactory().decoders = savedDecoders;
        TextureFactory().folders = savedFolders;
        FolderFixture::TearDown();
    }
    // The seed changes the pattern bytes and with them the CRC: two calls with one seed give files
    // that share a key, different seeds give separate content.
    std::string Kxt(std::uint8_t seed = 1) {
        kxt::Version2 t;
        t.levels.push_back({0, 0, kxt::Pattern(64, seed)});
        return kxt::Build(t);
    }

    KxtTextureDecoder kxtDecoder;
    CountingImageDecoder imageDecoder;
    // Destroying a texture changes this device's table, so textures are kept as locals of the test
    // bodies, which end before the fixture's members do.
    fake::Device device;
    std::vector<ResourceDecoder*> savedDecoders;
    std::vector<WString> savedFolders;
};

TEST_F(VideoDeviceTest, KxtFilesWithTheSameCrcShareOneNativeTexture) {
    folder.Write("Textures/A.KXT", Kxt());
    folder.Write("Textures/B.KXT", Kxt());
    std::unique_ptr<Texture> a(device.LoadTexture(u"A.KXT"));
    std::unique_ptr<Texture> b(device.LoadTexture(u"B.KXT"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Sharing happens below the Texture object: each load gets its own object to delete, and both
    // point at the same native data.
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(fake::DataOf(a.get()), fake::DataOf(b.get()));
    const TextureKey key = kxt::CrcOf(Kxt());
    EXPECT_EQ(a->textureKey, key);
    ASSERT_EQ(device.textureTable.count(key), 1u);
    EXPECT_EQ(device.textureTable[key].path, u"Textures\\A.KXT");
    EXPECT_EQ(b->GetName(), u"Textures\\B.KXT"); // the shared data carries the last name

    // Dropping one of two holders must leave the entry and the native data for the other; only the
    // last one removes the entry.
    a.reset();
    ASSERT_EQ(device.textureTable.count(key), 1u);
    EXPECT_EQ(device.textureTable[key].textures.size(), 1u);
    EXPECT_EQ(b->GetWidth(), 4.0f);
    EXPECT_NE(b->Lock({0, 0, 4, 4}, 0).bits, nullptr);
    b.reset();
    EXPECT_EQ(device.textureTable.count(key), 0u);
}

TEST_F(VideoDeviceTest, KxtWithoutCrcIsRepairedOnDiskAndLoads) {
    // Stored values from 0 to 3 all count as having no CRC. The seeds 10 to 13 give each pass its
    // own content and therefore its own key.
    for (std::uint32_t stored : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(stored);
        std::string file = Kxt(static_cast<std::uint8_t>(stored + 10));
        kxt::StoreCrc(file, stored);
        folder.Write("Textures/Raw.KXT", file);
        LogCapture log;
        std::unique_ptr<Texture> texture(device.LoadTexture(u"Raw.KXT"));
        ASSERT_NE(texture, nullptr);
        EXPECT_TRUE(log.Contains("Textures\\Raw.KXT has no CRC"));
        EXPECT_TRUE(log.Contains("Generating CRC for Textures\\Raw.KXT"));
        const std::string repaired = folder.Read("Textures/Raw.KXT");
        // The CRC occupies bytes 7 to 10, so the contents from byte 11 on must come through the
        // repair unchanged.
        EXPECT_EQ(kxt::ReadU32At(repaired, 7), kxt::CrcOf(file));
        EXPECT_EQ(repaired.substr(11), file.substr(11));
        EXPECT_EQ(texture->textureKey, kxt::CrcOf(file));
        EXPECT_FALSE(folder.Exists("Textures/Raw.KXT.tmp"));

        LogCapture second;
        // The first texture is still alive here, so this load reads the stored CRC, finds the
        // entry under that key and shares its data.
        std::unique_ptr<Texture> again(device.LoadTexture(u"Raw.KXT"));
        ASSERT_NE(again, nullptr);
        EXPECT_FALSE(second.Contains("has no CRC"));
        EXPECT_EQ(fake::DataOf(again.get()), fake::DataOf(texture.get()));
    }
}

TEST_F(VideoDeviceTest, KxtWhoseCrcCannotBeStoredLoadsOnceWithoutIt) {
    std::string file = Kxt();
    kxt::StoreCrc(file, 0);
    folder.Write("Textures/Locked.KXT", file);
    // Writes go below a "folder" that is a plain file, so nothing can be written.
    folder.Write("blocker", "x");
    ConsoleVariables.Set(u"WritePath", folder.Prefix() + u"blocker\\");
    LogCapture log;
    std::unique_ptr<Texture> texture(device.LoadTexture(u"Locked.KXT"));
    // Failing to store the CRC must not fail the load; the log is the only sign of it, and the
    // file keeps its 0.
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(log.Contains("keeps no CRC"));
    EXPECT_EQ(kxt::ReadU32At(folder.Read("Textures/Locked.KXT"), 7), 0u);
    EXPECT_EQ(texture->GetWidth(), 4.0f);
}

TEST_F(VideoDeviceTest, KxtCrcIsWrittenBesideTheFileSoAFailedWriteKeepsItWhole) {
    std::string file = Kxt();
    kxt::StoreCrc(file, 0);
    folder.Write("Textures/Held.KXT", file);
    // The temporary cannot be made: the file itself must not have been opened for writing.
    std::filesystem::create_directories(std::filesystem::path(folder.path) / "Textures/Held.KXT.tmp");
    LogCapture log;
    std::unique_ptr<Texture> texture(device.LoadTexture(u"Held.KXT"));
    ASSERT_NE(texture, nullptr);
    // Comparing the whole contents catches a truncated file as well as a half-written CRC.
    EXPECT_EQ(folder.Read("Textures/Held.KXT"), file);
}

TEST_F(VideoDeviceTest, MissingNamesShareTheMissingTexture) {
    LogCapture log;
    std::unique_ptr<Texture> first(device.LoadTexture(u"Nowhere.KXT"));
    // A name that is not found still yields a usable texture, unlike a file that is found but
    // cannot be decoded, which gives null.
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(log.Contains("TextureFactory: Texture ^1Nowhere.KXT^7 not found!"));
    EXPECT_EQ(first->textureKey, MISSING_TEXTURE_KEY);
    EXPECT_EQ(first->GetWidth(), 64.0f);
    std::unique_ptr<Texture> second(device.LoadTexture(u"Elsewhere.JPG"));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(fake::DataOf(first.get()), fake::DataOf(second.get()));
    // Both names are filed under the one reserved key, so the table counts two users of a single
    // native texture.
    EXPECT_EQ(device.textureTable[MISSING_TEXTURE_KEY].textures.size(), 2u);
    // Elsewhere.JPG has a decodable extension, but the search for the file fails first and the
    // decoder is not called.
    EXPECT_TRUE(imageDecoder.paths.empty());
}

TEST_F(VideoDeviceTest, OtherImagesShareByTheNameGiven) {
    folder.Write("Textures/Pic.jpg", "not decoded here");
    std::unique_ptr<Texture> a(device.LoadTexture(u"Pic.jpg"));
    std::unique_ptr<Texture> b(device.LoadTexture(u"Pic.jpg"));
    // This names the same file with its folder. The key comes from the name as given, not from the
    // file found, so it is decoded a second time.
    std::unique_ptr<Texture> c(device.LoadTexture(u"Textures\\Pic.jpg"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(fake::DataOf(a.get()), fake::DataOf(b.get()));
    EXPECT_NE(fake::DataOf(a.get()), fake::DataOf(c.get()));
    // One decode served a and b, the other c.
    EXPECT_EQ(imageDecoder.paths.size(), 2u);
    EXPECT_EQ(a->textureKey, HashNameWithSeed(0, "Pic.jpg", 7));
}

TEST_F(VideoDeviceTest, UndecodableOrFailedLoadsGiveNull) {
    folder.Write("Textures/Notes.txt", "text");
    folder.Write("Textures/Bad.KXT", "KX2 and then rubbish that is long enough");
    LogCapture log;
    EXPECT_EQ(device.LoadTexture(u"Notes.txt"), nullptr);
    EXPECT_TRUE(log.Contains("TextureFactory: Texture Notes.txt cannot be decoded!"));
    EXPECT_EQ(device.LoadTexture(u"Bad.KXT"), nullptr);
    // A failed load must leave no entry behind, or a later load could be answered from it.
    EXPECT_TRUE(device.textureTable.empty());
}

TEST_F(VideoDeviceTest, CubeTexturesThatCannotBeClonedAreLoadedAgain) {
    kxt::Block cube;
    cube.description = kxt::FlatDesc(2, 2, 1);
    cube.description.type = TEXTURE_CUBE;
    // One level for each of the six faces, 16 bytes apiece.
    cube.levels.assign(6, kxt::Pattern(16));
    kxt::Version01 t;
    t.version = 0;
    t.blocks = {cube};
    folder.Write("Textures/Sky.KXT", kxt::Build(t));
    std::unique_ptr<Texture> a(device.LoadTexture(u"Sky.KXT"));
    std::unique_ptr<Texture> b(device.LoadTexture(u"Sky.KXT"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a.get(), b.get());
    // The second load cannot reuse the first one's data, yet both textures are listed under the
    // same key.
    EXPECT_EQ(device.textureTable[a->textureKey].textures.size(), 2u);
}

TEST(TextureCrcTest, MatchesTheNameIdCalculation) {
    EXPECT_EQ(ComputeTextureCrc(nullptr, 0), 0u);
    // CRCs are stored in texture files and serve as table keys, so a change in the calculation
    // would disagree with files already written.
    EXPECT_EQ(ComputeTextureCrc("abc", 3), 0x2C17398Fu);
}

TEST(VideoDeviceStackTest, PopRebindsThePreviousTopAtIndexZero) {
    fake::Device device;
    fake::Surface first(RESOURCE_RENDER_TARGET);
    fake::Surface second(RESOURCE_RENDER_TARGET);
    device.PushRenderTarget(&first, 0);
    device.PushRenderTarget(&second, 1);
    // Pop returns the target that is bound afterwards, not the one taken off.
    EXPECT_EQ(device.PopRenderTarget(), &first);
    EXPECT_EQ(device.PopRenderTarget(), nullptr);
    // Two pushes and two pops make four calls, because a pop binds as well.
    ASSERT_EQ(device.renderTargetCalls.size(), 4u);
    EXPECT_EQ(device.renderTargetCalls[1].resource, &second);
    EXPECT_EQ(device.renderTargetCalls[1].value, 1u);
    EXPECT_EQ(device.renderTargetCalls[2].resource, &first);
    // The target returns at index 0, whatever index the popped one was pushed with.
    EXPECT_EQ(device.renderTargetCalls[2].value, 0u);
    EXPECT_EQ(device.renderTargetStack.size(), 1u);

    fake::DepthStencil depth;
    device.PushDepthStencil(&depth, 2);
    EXPECT_EQ(device.depthStencilStack.back().level, 0u); // the binding records what is bound
    EXPECT_EQ(device.PopDepthStencil(), nullptr);
    ASSERT_EQ(device.depthStencilCalls.size(), 2u);
    // The pushed level 2 does reach the device call, although the stack entry checked above holds
    // 0.
    EXPECT_EQ(device.depthStencilCalls[0].value, 2u);
    EXPECT_EQ(device.depthStencilCalls[1].resource, nullptr);
}

TEST(VideoDeviceEngineTest, EngineOperationsUseTheDevicesOwn) {
    fake::Device device;
    EngineVideo& engineSide = device;
    engineSide.Clear(1.0f, 0.5f, 0.25f, 1.0f, 1.0f, 0);
    ASSERT_EQ(device.clears.size(), 1u);
    // The caller passes no flags, so the device has to choose colour, depth and stencil itself.
    EXPECT_EQ(device.clears[0].flags, CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL);
    EXPECT_EQ(device.clears[0].colour[1], 0.5f);
    // DeviceFlags gives a reference, so a bit set through the interface must appear in the
    // device's own field.
    engineSide.DeviceFlags() |= EngineVideo::DEVICE_WIREFRAME;
    EXPECT_EQ(device.deviceFlags, 128u);
    device.renderStats.polygons = 7;
    EXPECT_EQ(engineSide.GetRenderStats().polygons, 7);

    AnimatedTexture animated;
    fake::Surface frame(RESOURCE_FLAT_TEXTURE);
    animated.frames = {{&frame, 0.1f}, {&frame, 0.1f}};
    // The texture is never handed to the device, so the update has to find it by itself. With two
    // frames of 0.1, a step of 0.15 passes the first and ends in the second, index 1.
    engineSide.UpdateAnimatedTextures(0.15f);
    EXPECT_EQ(animated.currentFrame, 1u);
}

TEST(OcclusionQueryTest, BeginAndEndGoThroughTheOwningDevice) {
    fake::Device device;
    OcclusionQuery query;
    query.Begin(); // not registered: nothing
    query.device = &device;
    query.Begin();
    query.End();
    // The query appears twice, once for Begin and once for End; the Begin made before a device was
    // set left no record.
    EXPECT_EQ(device.queries, (std::vector<OcclusionQuery*>{&query, &query}));
    EXPECT_EQ(query.pending, 0);
    EXPECT_EQ(query.age, 0);
}

class Listener : public DeviceListener {
public:
    void OnDeviceLost(VideoDevice*) override {}
    void OnDeviceReset(VideoDevice*) override {}
};

TEST(DeviceListenerTest, DestructionLeavesTheOwner) {
    fake::Device device;
    // Allocated on the heap so that it can be destroyed while the device is still alive.
    auto* listener = new Listener;
    device.AddListener(listener);
    EXPECT_EQ(listener->owner, &device);
    // The destructor must use the owner to leave the device's list; otherwise the device would
    // keep a pointer to freed memory.
    delete listener;
    EXPECT_TRUE(device.listeners.empty());
}

} // namespace
