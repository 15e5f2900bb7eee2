/*
 * Checks how trigger objects are stored in dumps and restored from them: objects built in memory
 * are written to a script file and read back, and hand-made byte strings in older versions are
 * loaded into a scene. Write and ReadOne carry the bytes between a test and the fixture's folder,
 * so a dump can be compared byte for byte or loaded into a second scene. Where a reader could stop
 * at the wrong place, the bytes hold a second root, whose arrival shows that the record before it
 * ended where it should.
 */
#include "core/objects/SerialWriter.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TestScene.h"
#include "triggers/BuildingTrigger.h"
#include "triggers/CameraTrigger.h"
#include "triggers/CreateSound.h"
#include "triggers/DestroyCommands.h"
#include "triggers/EntityCache.h"
#include "triggers/EntityCommands.h"
#include "triggers/EntityEvents.h"
#include "triggers/HurtEntity.h"
#include "triggers/LogicTriggers.h"
#include "triggers/ResetTrigger.h"
#include "triggers/ScreenImage.h"
#include "triggers/StartTrigger.h"
#include "triggers/TimeScalar.h"
#include "triggers/TimeTrigger.h"
#include "triggers/TriggerTarget.h"
#include "triggers/TriggersSubsystem.h"
#include "triggers/VolumeTrigger.h"
#include "triggers/tests/DumpBytes.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace {

class TriggerRecordTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        // Must come before a dump is read, since the reader has to build objects from the class
        // ids it finds in the file.
        RegisterTriggersSubsystem();
    }
    // Writes the scene's object as the one root of "Dump.kxScript" and gives the file's bytes.
    std::string Write(Scene& scene, std::uint32_t root, bool swap = false) {
        SerialWriter writer;
        // The root is given as an id, so the writer needs the scene in which to find that object
        // and those it links to.
        writer.scene = &scene;
        writer.swap = swap;
        // A fatal ASSERT cannot stand in a function that returns a value, so a failed write is
        // noted here and the test goes on with whatever the file holds.
        EXPECT_TRUE(writer.WriteOne(u"Dump.kxScript", root));
        return folder.Read("Dump.kxScript");
    }
    // Saves the bytes as a dump, loads it into the scene and gives its first root as a T. The
    // result is null when there are no roots or the first is of another class, so callers assert
    // on it before use. All the root ids go out through rootsOut, whose old content is replaced.
    template <typename T>
    T* ReadOne(TestScene& scene, const std::string& bytes, std::vector<std::uint32_t>* rootsOut = nullptr) {
        folder.Write("Fixture.kxScript", bytes);
        // Starts as true, so the check below passes only if ReadDump itself clears it.
        bool failed = true;
        std::vector<std::uint32_t> roots = ReadDump(u"Fixture.kxScript", scene, nullptr, &failed);
        EXPECT_FALSE(failed);
        if (rootsOut != nullptr) {
            *rootsOut = roots;
        }
        return roots.empty() ? nullptr : dynamic_cast<T*>(scene.Find(roots[0]));
    }
};

// Sets every saved field of a new object to a value other than its default.
struct RecordCase {
    // Shown through SCOPED_TRACE, so that a failure in the shared loop names the class it
    // concerns.
    const char* name;
    // Makes a new object at each call and leaves it to the caller, who adds it to a scene.
    std::function<kxTrigger*()> make;
};

// Writes each object, reads it into an empty scene and writes it again; the two dumps must be
// equal. Where a case sets a value other than the default, a reader that lost it would put the
// default back and change the second dump.
TEST_F(TriggerRecordTest, EveryClassRoundTrips) {
    const RecordCase cases[] = {
        {"start",
         [] {
             auto* t = new kxStartTrigger();
             t->MapPath = u"Maps\\A.KXW";
             t->LoadScreen = u"Menu\\B.kxMenu";
             t->TextureDir = u"Tex";
             t->PauseOnStart = 1;
             t->AllowStart = 1;
             t->NameKey = 5;
             t->DescriptionKey = 6;
             t->InternalName = u"in";
             t->ImageName = u"img";
             t->Multiplay = 1;
             // One team with two members and one with none, so both a filled and an empty inner
             // list have to be read to their exact end.
             t->Teams = {MissionTeam{1, 9, {u"a", u"b"}}, MissionTeam{3, 2, {}}};
             t->Respect = 7;
             t->Money = 8;
             t->Contacts = 9;
             // Filling a slot in the middle shows that the cars keep their places, with the empty
             // slots before it written too.
             t->ForcedCars[2] = ForcedCar{u"Car", 4};
             t->AIMode = 4;
             // The default is 1, so 0 is the value that proves the field is saved.
             t->PlayOnce = 0;
             return t;
         }},
        {"count",
         [] {
             auto* t = new kxCountTrigger();
             t->InitialCount = 3;
             t->MaxCount = -4;
             t->Mode = 6;
             return t;
         }},
        {"delay", [] { return new kxDelayTrigger(); }},
        {"enable", [] { return new kxEnableTrigger(); }},
        {"disable", [] { return new kxDisableTrigger(); }},
        {"dummy", [] { return new kxDummyTrigger(); }},
        {"random",
         [] {
             auto* t = new kxRandomTrigger();
             t->PickCount = 3;
             return t;
         }},
        {"time",
         [] {
             auto* t = new kxTimeTrigger();
             t->Time = 2.5f;
             return t;
         }},
        {"marker",
         [] {
             auto* t = new kxTriggerTarget();
             t->Position = Vec3{1.0f, 2.0f, 3.0f};
             t->Rotation = Quat{0.5f, 0.5f, 0.5f, 0.5f};
             return t;
         }},
        {"reset", [] { return new kxResetTrigger(); }},
        {"clean",
         [] {
             auto* t = new kxScriptClean();
             t->CleanWorld = 0;
             t->SecondFlag = 0;
             return t;
         }},
        {"scalar",
         [] {
             auto* t = new kxTimeScalar();
             t->Scalar = 0.25f;
             t->FadeIn = 1.0f;
             t->Wait = 2.0f;
             t->FadeOut = 3.0f;
             return t;
         }},
        {"killed",
         [] {
             auto* t = new kxEntityKilledEvent();
             t->ReferKiller = 1;
             t->CheckAllEntities = 2;
             return t;
         }},
        {"damage",
         [] {
             auto* t = new kxDamageTrigger();
             t->ReferKiller = 3;
             t->CheckAllEntities = 1;
             t->Threshold = 7.5f;
             return t;
         }},
        {"hurt",
         [] {
             auto* t = new kxHurtEntity();
             // Zero is the empty link. It lets a list have a length without the case having to
             // make objects for it to point at.
             t->Subjects = {0, 0};
             t->DamageType = 4;
             t->Damage = 200.0f;
             return t;
         }},
        {"respawn",
         [] {
             auto* t = new kxRespawnEntity();
             t->Sources = {0};
             t->Placements = {0, 0};
             return t;
         }},
        {"remove",
         [] {
             auto* t = new kxRemoveEntity();
             t->Sources = {0, 0};
             t->Caches = {0};
             return t;
         }},
        {"hide",
         [] {
             auto* t = new kxHideEntity();
             t->Sources = {0};
             t->Hide = 0;
             return t;
         }},
        {"cache", [] { return new kxEntityCache(); }},
        {"compare",
         [] {
             auto* t = new kxCompareTrigger();
             // The three lists have lengths 1, 2 and 3, so a reader that put one in another's
             // place would change the second dump.
             t->firstLinks = {0};
             t->secondLinks = {0, 0};
             t->falseTargets = {0, 0, 0};
             t->op = 1;
             return t;
         }},
        {"control",
         [] {
             auto* t = new kxControlItem();
             t->carLinks = {0};
             t->item = 3;
             t->state = 0;
             t->lastOnly = 1;
             return t;
         }},
        {"destroy driver",
         [] {
             auto* t = new kxDestroyAIDriver();
             t->KeepCar = 1;
             return t;
         }},
        {"destroy entity", [] { return new kxDestroyEntity(); }},
        {"destroy sound", [] { return new kxDestroySound(); }},
        {"sound",
         [] {
             auto* t = new kxCreateSound();
             t->SoundName = u"Engine*.WAV";
             t->Spatial = 1;
             t->Offset = Vec3{1.0f, -2.0f, 3.0f};
             t->MinDistance = 5.0f;
             t->MaxDistance = 50.0f;
             t->Looped = 1;
             t->SpecialVolume = 1;
             return t;
         }},
        {"enter",
         [] {
             auto* t = new kxEnterEvent();
             t->ReferTarget = 1;
             return t;
         }},
        {"leave",
         [] {
             auto* t = new kxLeaveEvent();
             t->ReferTarget = 2;
             return t;
         }},
        {"building",
         [] {
             auto* t = new kxBuildingTrigger();
             t->Name = u"House";
             return t;
         }},
        {"screen image",
         [] {
             auto* t = new kxScreenImage();
             t->FadeIn = 1.0f;
             t->Wait = 2.0f;
             t->FadeOut = 3.0f;
             t->Color = {0.1f, 0.2f, 0.3f, 0.4f};
             t->Image = u"Title.KXT";
             t->Shader = u"kxSprite_Add.KXS";
             t->SpareVec2 = Vec2{5.0f, 6.0f};
             t->SpareA = 1;
             t->SpareB = 2;
             t->LinkFXVolume = 0;
             return t;
         }},
        {"camera",
         [] {
             auto* t = new kxCreateCamera();
             t->Mode = 9;
             t->StartPosition = Vec3{1.0f, 2.0f, 3.0f};
             t->EndRotation = Quat{0.0f, 0.6f, 0.0f, 0.8f};
             t->EndFov = 0.5f;
             t->FovBlend = 2.0f;
             t->SmoothStart[1] = 1;
             t->SmoothEnd[2] = 1;
             t->VisibilityBase = 4;
             return t;
         }},
        {"text note",
         [] {
             auto* t = new kxTextNote();
             t->Text = u"For the author";
             return t;
         }},
        {"show model",
         [] {
             auto* t = new kxShowModel();
             t->Model = u"Models\\Other.KXM";
             t->Collision = 1;
             t->Offset = Vec3{1.0f, 2.0f, 3.0f};
             t->Rotation = Quat{0.0f, 0.6f, 0.0f, 0.8f};
             t->Subjects = {0};
             return t;
         }},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestScene scene;
        kxTrigger* trigger = c.make();
        auto* link = new kxDummyTrigger();
        scene.Add(trigger);
        scene.Add(link);
        // One real link and one empty one: the empty slot must survive as an entry, not be dropped
        // and shorten the list.
        trigger->targets = {link->id, 0};
        // The first and last of the four rect values are set, one of them negative, to check the
        // ends of the base record and the sign.
        trigger->header.rect[0] = -5;
        trigger->header.rect[3] = 40;
        const std::string first = Write(scene, trigger->id);

        TestScene again;
        std::vector<std::uint32_t> roots;
        // Read as the common base class, because the loop does not know the type; the class id is
        // compared below instead.
        kxTrigger* read = ReadOne<kxTrigger>(again, first, &roots);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->GetClassID(), trigger->GetClassID());
        EXPECT_EQ(read->header.rect[0], -5);
        EXPECT_EQ(read->header.rect[3], 40);
        ASSERT_EQ(read->targets.size(), 2u);
        // Looked up in the new scene and judged by its class, since an id belongs to its scene and
        // need not be the same after loading.
        EXPECT_NE(dynamic_cast<kxDummyTrigger*>(again.Find(read->targets[0])), nullptr);
        EXPECT_EQ(read->targets[1], 0u);
        // This covers the fields that the loop cannot name, as every byte of the second dump has
        // to match the first.
        EXPECT_EQ(Write(again, read->id), first);
    }
}

// State that belongs to a running game is not restored: a loaded scalar stands still, and a loaded
// counter begins at its InitialCount.
TEST_F(TriggerRecordTest, LoadsStartFromItsDefaults) {
    TestScene scene;
    auto* scalar = new kxTimeScalar();
    auto* count = new kxCountTrigger();
    scene.Add(scalar);
    scene.Add(count);
    scalar->Wait = 1.0f;
    scalar->targets = {count->id};
    count->InitialCount = 6;
    // The live count is set apart from InitialCount, so the 6 expected after loading can come only
    // from the saved starting value.
    count->Count = 1;
    TestScene again;
    auto* read = ReadOne<kxTimeScalar>(again, Write(scene, scalar->id));
    ASSERT_NE(read, nullptr);
    EXPECT_FALSE(read->Running());
    auto* readCount = dynamic_cast<kxCountTrigger*>(again.Find(read->targets[0]));
    ASSERT_NE(readCount, nullptr);
    EXPECT_EQ(readCount->Count, 6);
}

// A time scalar's fields that are not finite are refused as they are read: each keeps its default, so
// a loaded command neither runs for ever nor gives the game a NaN scale.
TEST_F(TriggerRecordTest, ATimeScalarsNonFiniteFieldsKeepTheirDefaults) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        // A pointer to member lets one loop body damage, check and skip the field that the case is
        // about.
        float kxTimeScalar::*field;
        float value;
        float fallback;
    };
    for (const Case& c : {Case{"NaN Scalar", &kxTimeScalar::Scalar, nan, 1.0f},
                          Case{"infinite Scalar", &kxTimeScalar::Scalar, inf, 1.0f},
                          Case{"NaN FadeIn", &kxTimeScalar::FadeIn, nan, 0.5f},
                          Case{"infinite Wait", &kxTimeScalar::Wait, inf, 10.0f},
                          Case{"NaN FadeOut", &kxTimeScalar::FadeOut, -nan, 0.5f}}) {
        SCOPED_TRACE(c.what);
        TestScene scene;
        auto* scalar = new kxTimeScalar();
        scene.Add(scalar);
        // These differ from the defaults 1, 0.5, 10 and 0.5, so a field that fell back cannot be
        // mistaken for one that was read.
        scalar->Scalar = 0.25f;
        scalar->FadeIn = 0.125f;
        scalar->Wait = 2.0f;
        scalar->FadeOut = 0.75f;
        // Has to follow the four assignments above, which would otherwise overwrite the bad value.
        scalar->*c.field = c.value;
        TestScene again;
        // Opened before the read, because the refusal is logged while the fields are being read.
        LogCapture log;
        auto* read = ReadOne<kxTimeScalar>(again, Write(scene, scalar->id));
        ASSERT_NE(read, nullptr);
        // A NaN that slipped through would fail here as well, since NaN compares unequal to
        // everything.
        EXPECT_EQ(read->*c.field, c.fallback);
        EXPECT_TRUE(log.Contains("kxTimeScalar:"));
        EXPECT_TRUE(std::isfinite(read->Total()));
        EXPECT_FALSE(read->Running());
        // The refusal is made field by field: the three sound values of the same record must
        // arrive unchanged.
        for (float kxTimeScalar::*other :
             {&kxTimeScalar::Scalar, &kxTimeScalar::FadeIn, &kxTimeScalar::Wait, &kxTimeScalar::FadeOut}) {
            if (other != c.field) {
                EXPECT_EQ(read->*other, scalar->*other);
            }
        }
    }
}

// Builds the expected dump by hand in swapped byte order. AIMode is the exception: it goes in
// through Raw where its neighbours use U32, so its bytes stay as they are stored.
TEST_F(TriggerRecordTest, ASwappedStartTriggerKeepsAIModeAsStored) {
    TestScene scene;
    auto* start = new kxStartTrigger();
    scene.Add(start);
    // Four different bytes make the swapped order visible; a value such as 0 would look the same
    // either way.
    start->NameKey = 0x01020304;
    start->Teams = {MissionTeam{2, 7, {u"Ann"}}};
    start->AIMode = 3;
    DumpBytes expected(true);
    expected.Header(64, 1).Object(0, kxStartTriggerName.id);
    // In order: PauseOnStart, AllowStart, NameKey, DescriptionKey, InternalName and ImageName.
    expected.U8(0).U8(0).U32(0x01020304).U32(0).Str("").Str("");
    expected.Str("Maps\\World.KXW").Str("Menu\\Loading.kxMenu").Str("Textures");
    // Multiplay is 0, then comes the number of teams, and for the one team its index 2, its second
    // value 7, the member count and the name.
    expected.U8(0).U32(1).U32(2).U32(7).U32(1).Str("Ann");
    // Respect, Money and Contacts, then AIMode without swapping, then PlayOnce at its default of
    // 1.
    expected.U32(0).U32(0).U32(0).Raw(3).U8(1);
    // All four ForcedCars slots are written even when empty, each as a name and a number.
    for (int i = 0; i < 4; ++i) {
        expected.Str("").U32(0);
    }
    // The base record closes the object: four rect values and a target count, here all 0.
    expected.U32(0).U32(0).U32(0).U32(0).U32(0);
    EXPECT_EQ(Write(scene, start->id, true), expected.bytes);
}

// Two triggers that point at each other must load as two objects. The reader has to resolve the
// link back to the object it is still reading instead of building another one.
TEST_F(TriggerRecordTest, ACycleKeepsBothLinks) {
    TestScene scene;
    auto* a = new kxDummyTrigger();
    auto* b = new kxDelayTrigger();
    scene.Add(a);
    scene.Add(b);
    a->targets = {b->id};
    b->targets = {a->id};
    TestScene again;
    auto* readA = ReadOne<kxDummyTrigger>(again, Write(scene, a->id));
    ASSERT_NE(readA, nullptr);
    ASSERT_EQ(readA->targets.size(), 1u);
    auto* readB = dynamic_cast<kxDelayTrigger*>(again.Find(readA->targets[0]));
    ASSERT_NE(readB, nullptr);
    // The way back leads to the very object that was the root, not to a copy of it.
    EXPECT_EQ(readB->targets, (std::vector<std::uint32_t>{readA->id}));
}

// Fields that an old version lacks must keep their defaults and take no bytes. The delay trigger
// behind each start trigger guards this: one byte too many or too few, and the second root would
// not come out as a delay trigger.
TEST_F(TriggerRecordTest, OlderStartTriggerVersions) {
    // Version 20: PauseOnStart, the step-2 fields and the teams; nothing from 25 on.
    DumpBytes v20;
    v20.Header(20, 2).Object(0, kxStartTriggerName.id);
    v20.U8(1).U8(1).U32(12).U32(13).Str("Inner").Str("Pic");
    v20.U8(1).U32(1).U32(3).U32(8).U32(2).Str("Ann").Str("Bo");
    // Base gives the rect 1, 2, 3, 4 and a target count, here 1. The empty link takes number 1 for
    // itself, which is why the next object is number 2.
    v20.Base(1).Empty(1);
    v20.Object(2, kxDelayTriggerName.id).Base(0);
    TestScene scene;
    std::vector<std::uint32_t> roots;
    auto* start = ReadOne<kxStartTrigger>(scene, v20.bytes, &roots);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->PauseOnStart, 1);
    EXPECT_EQ(start->NameKey, 12);
    EXPECT_EQ(start->ImageName, u"Pic");
    // Not among the bytes of this version, so this is the default, as are Money, AIMode and
    // PlayOnce below.
    EXPECT_EQ(start->MapPath, u"Maps\\World.KXW");
    ASSERT_EQ(start->Teams.size(), 1u);
    EXPECT_EQ(start->Teams[0].TeamIndex, 3u);
    EXPECT_EQ(start->Teams[0].Members, (std::vector<WString>{u"Ann", u"Bo"}));
    EXPECT_EQ(start->Money, 0);
    EXPECT_EQ(start->AIMode, 2u);
    EXPECT_EQ(start->PlayOnce, 1);
    // The last rect value is 4 only if the base record was read from the right place.
    EXPECT_EQ(start->header.rect[3], 4);
    EXPECT_EQ(start->targets, (std::vector<std::uint32_t>{0}));
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_NE(dynamic_cast<kxDelayTrigger*>(scene.Find(roots[1])), nullptr);

    // Version 35 ends its own fields after the teams: the base record follows directly.
    DumpBytes v35;
    v35.Header(35, 2).Object(0, kxStartTriggerName.id);
    // The same leading fields as above, then Multiplay at 0 and an empty team list, so the base
    // record begins straight after the team count.
    v35.U8(0).U8(0).U32(1).U32(2).Str("").Str("");
    v35.U8(0).U32(0);
    v35.Base(0);
    v35.Object(1, kxDelayTriggerName.id).Base(0);
    // A scene of its own, so the roots found below cannot be objects left from the first dump.
    TestScene scene35;
    start = ReadOne<kxStartTrigger>(scene35, v35.bytes, &roots);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->AIMode, 2u);
    EXPECT_EQ(start->header.rect[0], 1);
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_NE(dynamic_cast<kxDelayTrigger*>(scene35.Find(roots[1])), nullptr);
}

// The rotation is absent from this version, so the marker keeps the default one, whose w is 1. A
// reader that expected it would take the following link and base record for its four numbers.
TEST_F(TriggerRecordTest, AMarkerOfVersion14HasNoRotation) {
    DumpBytes v14;
    v14.Header(14, 2).Object(0, kxTriggerTargetName.id);
    // Position, then Attach as the empty link number 1, then a base record without targets.
    v14.F32(1.0f).F32(2.0f).F32(3.0f).Empty(1).Base(0);
    v14.Object(2, kxDelayTriggerName.id).Base(0);
    TestScene scene;
    std::vector<std::uint32_t> roots;
    auto* marker = ReadOne<kxTriggerTarget>(scene, v14.bytes, &roots);
    ASSERT_NE(marker, nullptr);
    EXPECT_FLOAT_EQ(marker->Position.z, 3.0f);
    EXPECT_FLOAT_EQ(marker->Rotation.w, 1.0f);
    EXPECT_EQ(marker->Attach, 0u);
    EXPECT_EQ(marker->header.rect[1], 2);
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_NE(dynamic_cast<kxDelayTrigger*>(scene.Find(roots[1])), nullptr);
}

} // namespace
