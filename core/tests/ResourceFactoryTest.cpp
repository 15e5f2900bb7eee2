/*
 * Checks how a ResourceFactory turns a resource name into a path and picks a decoder by extension.
 * Lookups go through the factory's folder list from the last entry to the first; a failed one
 * gives an empty path or a null decoder and may log a message built from the factory's name and
 * typeName. One test changes the list on one thread while another looks names up.
 */
#include "core/ResourceFactory.h"

#include "core/files/FolderProvider.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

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
    // Both folders hold Car.KXT and the later entry wins. A name that already carries its folder,
    // as in the next check, is found as it stands.
    EXPECT_EQ(textures.FindFile(u"Car.KXT", true), u"Menu\\Images\\Car.KXT");
    EXPECT_EQ(textures.FindFile(u"Menu\\Images\\Logo.KXT", true), u"Menu\\Images\\Logo.KXT");
}

TEST_F(ResourceFactoryTest, MissingResourceIsLoggedOnlyWhenAsked) {
    ResourceFactory sounds(u"SoundFactory", u"Sound");
    sounds.folders = {u"Audio"};
    {
        LogCapture log;
        EXPECT_EQ(sounds.FindFile(u"Horn.WAV", true), u"");
        // An ASSERT, because the next line indexes the first entry.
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
        // With no decoders at all the lookup fails silently; the message comes only when there are
        // some and none fits.
        EXPECT_EQ(sounds.FindDecoder(u"a.wav"), nullptr); // no decoders: no message
        EXPECT_TRUE(log.lines.empty());
    }
    // The factory holds plain pointers. The decoders are declared before it and so outlive it.
    sounds.decoders = {&wav, &ogg};
    EXPECT_EQ(sounds.FindDecoder(u"Audio\\Horn.wav"), &wav);
    EXPECT_EQ(sounds.FindDecoder(u"music.oga"), &ogg);
    LogCapture log;
    EXPECT_EQ(sounds.FindDecoder(u"song.mp3"), nullptr);
    EXPECT_TRUE(log.Contains(u"SoundFactory: Sound song.mp3 cannot be decoded!"));
}

// A game's load sets its mission's texture folder first and a sky adds and removes its own, while games
// on other threads look textures up: each lookup finds the file in one of the folders the list held.
TEST_F(ResourceFactoryTest, FoldersChangeWhileOtherThreadsLookNamesUp) {
    // The long names do not fit the small inline buffer of usual string classes, so replacing a
    // folder releases memory that an unguarded lookup could still be reading.
    const WString harbour = u"Textures\\Harbour" + WString(100, u'h');
    const WString city = u"Textures\\City" + WString(100, u'c');
    for (const WString& mission : {harbour, city}) {
        std::string path = ToNarrow(mission) + "/Road.KXT";
        std::replace(path.begin(), path.end(), '\\', '/');
        folder.Write(path, "a");
    }
    ResourceFactory textures(u"TextureFactory", u"Texture");
    textures.folders = {harbour, u"Menu\\Images"};
    std::atomic<int> wrong = 0;
    std::thread loads([&] {
        for (int i = 0; i < 200; ++i) {
            // The last round, i = 199, sets city, and each added sky folder is removed again,
            // which fixes the list expected after the joins.
            textures.SetFirstFolder(i % 2 == 0 ? harbour : city);
            textures.AddFolder(u"Skies\\Dusk");
            textures.RemoveLastFolder(u"Skies\\Dusk");
        }
    });
    std::thread lookups([&] {
        for (int i = 0; i < 200; ++i) {
            const WString found = textures.FindFile(u"Road.KXT", false);
            // Road.KXT exists only in the two mission folders, and one of them is first in the
            // list at all times. An empty result or a mixed path therefore counts as wrong.
            if (found != harbour + u"\\Road.KXT" && found != city + u"\\Road.KXT") {
                ++wrong;
            }
        }
    });
    loads.join();
    lookups.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(textures.Folders(), (std::vector<WString>{city, u"Menu\\Images"}));
}

TEST_F(ResourceFactoryTest, SetFirstFolderFillsAnEmptyListAndRemoveLastFolderTakesTheLastMatch) {
    ResourceFactory textures(u"TextureFactory", u"Texture");
    textures.SetFirstFolder(u"Textures");
    textures.AddFolder(u"Skies\\A");
    textures.AddFolder(u"Menu");
    textures.AddFolder(u"Skies\\A");
    // Of the two equal entries the one after "Menu" goes. Removing a folder that is not listed
    // changes nothing.
    textures.RemoveLastFolder(u"Skies\\A");
    textures.RemoveLastFolder(u"Absent");
    EXPECT_EQ(textures.Folders(), (std::vector<WString>{u"Textures", u"Skies\\A", u"Menu"}));
    // On a list that has entries the first one is replaced, not pushed back.
    textures.SetFirstFolder(u"Textures\\Harbour");
    EXPECT_EQ(textures.folders.front(), u"Textures\\Harbour");
}

TEST(ResourceFactoryGlobals, NamesOfTheGlobalFactories) {
    // These texts start the logged messages, as in "SoundFactory: Sound song.mp3 cannot be
    // decoded!", so changing one changes the log.
    EXPECT_EQ(TextureFactory().name, u"TextureFactory");
    EXPECT_EQ(ShaderFactory().typeName, u"Shader");
    EXPECT_EQ(SoundFactory().name, u"SoundFactory");
    EXPECT_EQ(ModelFactory().name, u"ResourceFactory");
    EXPECT_EQ(SkinnedMeshFactory().typeName, u"Resource");
}
