/*
 * Checks on-screen messages and their spoken voices, the game reset, the lookup of world markers
 * by name prefix, the projection of world points onto the screen map, and the placing of a car on
 * a road net. Message tests share a fixture that puts four entries in the global text table and
 * gives voice files to two of them, so the text number decides whether a message speaks. The other
 * tests build their own worlds, nets and cameras and mostly call free functions, with time, where
 * it matters, advanced by hand through Update.
 */
#include "game/ScriptGame.h"

#include "core/Engine.h"
#include "core/audio/VolumeGroup.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/TestScene.h"
#include "render/Camera.h"
#include "world/WorldBase.h"
#include "world/WorldCar.h"
#include "world/WorldMessages.h"
#include "world/tests/FakeWorldGame.h"
#include "world/tests/NoteAudio.h"

#include <gtest/gtest.h>

namespace {

class ScriptGameTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        Engine.textTable[10] = u"First";
        Engine.textTable[11] = u"Second";
        Engine.textTable[12] = u"Spoken";
        Engine.textTable[13] = u"Spoken too";
        folder.Write("Audio/12.WAV", "RIFF");
        folder.Write("Audio/13.WAV", "RIFF");
    }
    void TearDown() override {
        // The text table belongs to the global Engine, so entries left here would still be there
        // for later tests in the same process.
        for (std::uint32_t key : {10u, 11u, 12u, 13u}) {
            Engine.textTable.erase(key);
        }
        FolderFixture::TearDown();
    }

    kxGame game;
};

TEST_F(ScriptGameTest, ANewMessageReplacesTheOldAtOnceAndStaysSixSeconds) {
    game.ShowMessage(1, 10);
    game.Update(1.0f);
    game.ShowMessage(2, 11);
    ASSERT_EQ(game.messages.size(), 1u);
    EXPECT_EQ(game.messages[0].value, 2u);
    EXPECT_EQ(game.messages[0].text, u"Second");
    // The new message has its own six seconds. Had it inherited the second already spent on the
    // first one, 1.0 + 5.9 would have removed it here; instead it goes at 5.9 + 0.2 = 6.1.
    game.Update(5.9f);
    EXPECT_EQ(game.messages.size(), 1u);
    game.Update(0.2f);
    EXPECT_TRUE(game.messages.empty());

    // A waiting message gets 4 s once the one on show is gone.
    game.ShowMessage(1, 10);
    // Pushed straight into the list, because ShowMessage would replace the message on show instead
    // of queuing behind it.
    game.messages.push_back(GameMessage{3, u"Next"});
    game.Update(6.0f);
    ASSERT_EQ(game.messages.size(), 1u);
    EXPECT_EQ(game.messages[0].text, u"Next");
    game.Update(3.9f);
    EXPECT_EQ(game.messages.size(), 1u);
    game.Update(0.2f);
    EXPECT_TRUE(game.messages.empty());
}

TEST_F(ScriptGameTest, AMessageWithoutAVoiceFileLeavesTheVoicePlaying) {
    NoteAudio audio;
    // The volume group is global. The new channel must take over its 0.5, and the group is put
    // back to 1.0 further down so that other tests start from full volume.
    EntityVolumeGroup.SetValue(0.5f);
    game.ShowMessage(0, 12);
    ASSERT_EQ(audio.channels.size(), 1u);
    SoundChannel* first = audio.channels[0].get();
    EXPECT_EQ(game.voice, first);
    EXPECT_FLOAT_EQ(first->GetValue(), 0.5f);

    // Text 10 has no WAV file, so only the text changes: the channel of text 12 stays current and
    // is not released until text 13 brings a voice of its own.
    game.ShowMessage(0, 10);
    EXPECT_EQ(game.voice, first);
    EXPECT_TRUE(audio.released.empty());
    EXPECT_EQ(game.messages[0].text, u"First");

    game.ShowMessage(0, 13);
    ASSERT_EQ(audio.channels.size(), 2u);
    EXPECT_EQ(audio.released, (std::vector<SoundChannel*>{first}));
    EXPECT_EQ(game.voice, audio.channels[1].get());
    EntityVolumeGroup.SetValue(1.0f);

    // The game's end releases the voice.
    {
        kxGame ending;
        ending.ShowMessage(0, 12);
    }
    EXPECT_EQ(audio.released.back(), audio.channels.back().get());
    // The local audio is destroyed before the fixture's game, whose end releases its voice.
    // Clearing the pointer keeps that release from touching a channel that no longer exists.
    game.voice = nullptr;
}

TEST_F(ScriptGameTest, AResetClearsTheMessagesAndSpotsAndRestoresTheDefaultPlayer) {
    kxPlayer other;
    game.currentPlayer = &other;
    game.ShowMessage(0, 10);
    game.trafficSpots.push_back(TrafficSpot{4, {1, 2, 3}, {0, 0, 0, 1}});
    kxGameReset reset;
    game.HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
    EXPECT_TRUE(game.messages.empty());
    EXPECT_TRUE(game.trafficSpots.empty());
    EXPECT_EQ(game.CurrentPlayer(), &game.defaultPlayer);
}

TEST(FindLocationTest, WalksTheMatchingLocationsInWorldOrder) {
    FakeWorldGame owner;
    WorldBase world(owner);
    world.markers = {
        {u"StartA", {0, 0, 10}, {0, 0, 0}},
        {u"Finish", {1, 1, 1}, {2, 2, 2}},
        {u"startB", {3, 0, 0}, {3, 0, 0}},
    };
    WString name;
    Vec3 position;
    Vec3 target;
    Vec3 direction;
    std::vector<WString> visited;
    std::int32_t next = 0;
    // The return value is the index after the match, so it serves as the next start: StartA at 0
    // gives 1, startB at 2 gives 3, and the search from 3 gives -1. Case is ignored, and name
    // receives what follows the prefix.
    while ((next = FindWorldLocation(&world, u"start", name, position, target, direction,
                                     static_cast<std::uint32_t>(next))) >= 0) {
        visited.push_back(name);
        if (visited.size() == 1) {
            EXPECT_EQ(next, 1);
            EXPECT_FLOAT_EQ(position.z, 10.0f);
            EXPECT_FLOAT_EQ(direction.z, 1.0f); // position - target, normalised
        }
    }
    EXPECT_EQ(visited, (std::vector<WString>{u"A", u"B"}));
    // The last search found nothing from index 3 on and left the outputs.
    EXPECT_EQ(name, u"B");
    EXPECT_FLOAT_EQ(direction.z, 1.0f); // equal points give the default direction
    EXPECT_FLOAT_EQ(position.x, 3.0f);

    // No match from 0, or no world: the prefix and the defaults.
    for (const WorldBase* searched :
         {static_cast<const WorldBase*>(&world), static_cast<const WorldBase*>(nullptr)}) {
        // Filled with a wrong value first, so that the check proves the failed search wrote the
        // default direction.
        direction = {5, 5, 5};
        EXPECT_EQ(FindWorldLocation(searched, u"Spawn", name, position, target, direction, 0), -1);
        EXPECT_EQ(name, u"Spawn");
        EXPECT_FLOAT_EQ(position.x, 0.0f);
        EXPECT_FLOAT_EQ(target.y, 0.0f);
        EXPECT_FLOAT_EQ(direction.x, 0.0f);
        EXPECT_FLOAT_EQ(direction.z, 1.0f);
    }
    // Only a failed search from index 0 writes the prefix and the defaults. From a later index,
    // even one far past the end, the outputs stay, so name is still Spawn and not Start.
    EXPECT_EQ(FindWorldLocation(&world, u"Start", name, position, target, direction, 0xFFFFFFFFu), -1);
    EXPECT_EQ(name, u"Spawn");
}

TEST(MapProjectionTest, TheCameraSitsAtTheMapPointAndTheMapTurnsWithItsHeading) {
    const float bounds[6] = {};
    kxCarNet net(bounds);
    net.centre = {1000, 0, -500};
    net.halfExtent = {100, 10, 50};
    kxCamera camera;
    camera.Position = {10, 5, 20};
    GameMapRecord map{400, 300, 200, 100, true};
    struct Case {
        Quat rotation;
        Vec3 offset;
        Vec2 expected;
    };
    // The net is 200 by 100 units and the map 200 by 100 pixels, so one unit is one pixel.
    // Unrotated, x runs to the left (400 - 100 = 300) and z down (300 + 50 = 350). The half turn
    // about y flips both, and height has no effect.
    const Case cases[] = {
        {{0, 0, 0, 1}, {0, 0, 0}, {400, 300}},   {{0, 0, 0, 1}, {0, 99, 0}, {400, 300}},
        {{0, 0, 0, 1}, {100, 0, 0}, {300, 300}}, {{0, 0, 0, 1}, {0, 0, 50}, {400, 350}},
        {{0, 1, 0, 0}, {100, 0, 0}, {500, 300}}, {{0, 1, 0, 0}, {0, 0, 50}, {400, 250}},
    };
    for (const Case& c : cases) {
        camera.Rotation = c.rotation;
        Vec2 screen;
        ASSERT_TRUE(ProjectToMap(map, net, camera, Vec3Add(camera.Position, c.offset), screen));
        EXPECT_NEAR(screen.x, c.expected.x, 1e-3f);
        EXPECT_NEAR(screen.y, c.expected.y, 1e-3f);
    }

    // No map drawn yet, or a net without extent: no map position.
    Vec2 untouched{-1, -1};
    map.drawn = false;
    EXPECT_FALSE(ProjectToMap(map, net, camera, camera.Position, untouched));
    map.drawn = true;
    // One flat axis is enough to refuse, since the scale along it would need a division by zero.
    // The output keeps its -1.
    net.halfExtent.z = 0.0f;
    EXPECT_FALSE(ProjectToMap(map, net, camera, camera.Position, untouched));
    EXPECT_FLOAT_EQ(untouched.x, -1.0f);
    kxGame game;
    EXPECT_FALSE(game.GetMapPosition(camera.Position, untouched));
}

inline const RegistryName roadDriverName("kxTestRoadDriver");
inline const RegistryName plainOwnerName("kxTestPlainOwner");

class RoadDriver : public RoadPositionTarget,
                   public EngineObject<RoadDriver, MessageHandler, roadDriverName> {
public:
    void SetRoadPosition(const kxCarNet::Node& node, const Quat& rotation) override {
        placed.push_back(node.position);
        lastRotation = rotation;
    }
    std::vector<Vec3> placed;
    Quat lastRotation;
};

class PlainOwner : public EngineObject<PlainOwner, MessageHandler, plainOwnerName> {};

class RoadCar : public WorldCar {
public:
    void RequestReset() override {}
    Vec3 CarPosition() const override { return position; }
    MessageHandler* GetOwner() override { return carOwner; }
    Vec3 position;
    MessageHandler* carOwner = nullptr;
};

TEST(PlaceOnRoadTest, TheOwnerGetsTheNearestNode) {
    const float bounds[6] = {};
    kxCarNet net(bounds);
    RoadDriver driver;
    PlainOwner plain;
    RoadCar car;
    car.position = {90, 0, 10};

    PlaceCarOnNet(net, car); // empty net, no owner
    car.carOwner = &driver;
    PlaceCarOnNet(net, car); // empty net
    for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{100, 0, 0}, Vec3{0, 0, 100}}) {
        kxCarNet::Node node;
        node.position = p;
        net.nodes.push_back(node);
    }
    // From (90, 0, 10) the squared distances are 8200, 200 and 16200, so the second node wins.
    PlaceCarOnNet(net, car);
    ASSERT_EQ(driver.placed.size(), 1u);
    EXPECT_FLOAT_EQ(driver.placed[0].x, 100.0f);
    EXPECT_FLOAT_EQ(driver.lastRotation.w, 1.0f);

    // An owner that is no RoadPositionTarget, and then no owner at all, are passed over without an
    // error, so the count stays at one.
    car.carOwner = &plain;
    PlaceCarOnNet(net, car);
    car.carOwner = nullptr;
    PlaceCarOnNet(net, car);
    EXPECT_EQ(driver.placed.size(), 1u);

    kxGame game; // the base mode places nothing
    car.carOwner = &driver;
    game.PlaceOnRoad(car);
    EXPECT_EQ(driver.placed.size(), 1u);
}

} // namespace
