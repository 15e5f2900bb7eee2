#include "core/ResourceFactory.h"

#include "core/files/FolderProvider.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using ResourceFactoryTest = FolderFixture;

class TestDecoder : public ResourceDecoder {
public:
    explicit TestDecoder(std::vector<WString> ext) { extensions = std::move(ext); }
};

} // namespace

TEST_F(ResourceFactoryTest, LastAddedFolderIsTriedFirst) {
    folder.Write("Textures/Car.KXT", "a");
    folder.Write("Menu/Images/Car.KXT", "b");
    folder.Write("Menu/Images/Logo.KXT", "c");
    ResourceFactory textures(u"TextureFactory", u"Texture");
    textures.folders = {u"Textures", u"Menu\\Images"};
    EXPECT_EQ(textures.FindFile(u"Car.KXT", true), u"Menu\\Images\\Car.KXT");
    EXPECT_EQ(textures.FindFile(u"Menu\\Images\\Logo.KXT", true), u"Menu\\Images\\Logo.KXT");
}

TEST_F(ResourceFactoryTest, MissingResourceIsLoggedOnlyWhenAsked) {
    ResourceFactory sounds(u"SoundFactory", u"Sound");
    sounds.folders = {u"Audio"};
    {
        LogCapture log;
        EXPECT_EQ(sounds.FindFile(u"Horn.WAV", true), u"");
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], u"SoundFactory: Sound ^1Horn.WAV^7 not found!");
    }
    LogCapture quiet;
    EXPECT_EQ(sounds.FindFile(u"Horn.WAV", false), u"");
    EXPECT_TRUE(quiet.lines.empty());
}

TEST_F(ResourceFactoryTest, DecoderByExtensionIgnoringCase) {
    TestDecoder wav({u".WAV"});
    TestDecoder ogg({u".OGG", u".OGA"});
    ResourceFactory sounds(u"SoundFactory", u"Sound");
    {
        LogCapture log;
        EXPECT_EQ(sounds.FindDecoder(u"a.wav"), nullptr); // no decoders: no message
        EXPECT_TRUE(log.lines.empty());
    }
    sounds.decoders = {&wav, &ogg};
    EXPECT_EQ(sounds.FindDecoder(u"Audio\\Horn.wav"), &wav);
    EXPECT_EQ(sounds.FindDecoder(u"music.oga"), &ogg);
    LogCapture log;
    EXPECT_EQ(sounds.FindDecoder(u"song.mp3"), nullptr);
    EXPECT_TRUE(log.Contains(u"SoundFactory: Sound song.mp3 cannot be decoded!"));
}

TEST(ResourceFactoryGlobals, NamesOfTheGlobalFactories) {
    EXPECT_EQ(TextureFactory().name, u"TextureFactory");
    EXPECT_EQ(ShaderFactory().typeName, u"Shader");
    EXPECT_EQ(SoundFactory().name, u"SoundFactory");
    EXPECT_EQ(ModelFactory().name, u"ResourceFactory");
    EXPECT_EQ(SkinnedMeshFactory().typeName, u"Resource");
}
