// The character entity and its ragdoll: the pose exchange between bones and bodies, the figure built
// from the demo Runner, and a Runner knocked down onto a plane.

#include "cars/tests/CarSceneFixture.h"
#include "characters/CharacterMessages.h"
#include "characters/tests/CharacterFixture.h"
#include "core/objects/Payloads.h"
#include "core/tests/LogCapture.h"
#include "core/tests/TempFolder.h"
#include "render/Geometry.h"
#include "render/Skeleton.h"
#include "render/SkeletonFileWriter.h"
#include "triggers/tests/DumpBytes.h"
#include "world/WorldMessages.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

namespace {

// Compares all sixteen elements and puts the index into the message, so a failure tells a wrong
// rotation from a wrong translation.
void ExpectMatrixNear(const Matrix44& actual, const Matrix44& expected, float tolerance = 1e-4f) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << "element " << i;
    }
}

void CharacterTestExpectVecNear(const Vec3& actual, const Vec3& expected, float tolerance = 1e-4f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Turns a bone's skinning matrix into a body pose and back, and expects the same matrix. This
// holds only while both functions use the same rest pose and the same centre for a bone, so a
// change to one needs the matching change to the other.
TEST(RagdollPoseTest, BonePoseFromBodyUndoesBodyPoseFromBone) {
    Bone boxed;
    boxed.Head = {0.0f, 5.0f, 0.0f};
    boxed.Tail = {0.5f, 2.0f, 0.3f};
    boxed.BoxCentre = {0.1f, -0.2f, 1.5f};
    boxed.BoxExtents = {0.4f, 0.3f, 1.5f};
    Bone bare;
    bare.Head = {1.0f, 4.0f, -1.0f};
    bare.Tail = {1.0f, 4.0f, 2.0f};
    // A turn about two axes together with a shift: a swapped multiplication order or a transposed
    // matrix would go unnoticed with the identity or with a single axis. The translation sits in
    // row 3.
    Matrix44 posed = QuatToMatrix44(QuatMultiply(Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, 0.7f),
                                                 Quat::FromAxisAngle({1.0f, 0.0f, 0.0f}, -0.4f)));
    posed.At(3, 0) = 2.0f;
    posed.At(3, 1) = -1.0f;
    posed.At(3, 2) = 3.5f;
    // Four combinations: a bone with a box off its axis and one without any box, each at rest and
    // posed.
    for (const Bone* bone : {&boxed, &bare}) {
        for (const Matrix44& skinning : {MATRIX44_IDENTITY, posed}) {
            const BodyPose pose = BodyPoseFromBone(*bone, skinning);
            ExpectMatrixNear(BonePoseFromBody(*bone, pose.position, pose.rotation), skinning);
        }
    }
    // The body sits on the box centre, or on the middle of a bone without a box.
    CharacterTestExpectVecNear(BodyPoseFromBone(bare, MATRIX44_IDENTITY).position, {1.0f, 4.0f, 0.5f});
}

class CharacterEntityTest : public CharacterFixture {};

// Checks the state straight after the spawn, with no frame run, so everything seen here comes from
// the constructor and from joining the scene.
TEST_F(CharacterEntityTest, TheRunnerIsBuiltWithAPartPerBoneAndRestingBodies) {
    kxCharacterImpl* runner = Spawn({10.0f, 0.0f, -5.0f});
    EXPECT_EQ(runner->GetClassName(), u"kxCharacterImpl");
    EXPECT_TRUE(runner->IsA(kxCharacterName.id));
    EXPECT_EQ(runner->health, 150.0f);
    EXPECT_EQ(runner->maxHealth, 150.0f);
    ASSERT_EQ(runner->ragdollParts.size(), 15u);
    // The first part is the root of the joint tree and has no parent to hang from; each later part
    // must be tied on by a joint, or it would drop away from the figure once the bodies are
    // switched on.
    EXPECT_EQ(runner->ragdollParts[0].joint, nullptr);
    for (std::size_t i = 1; i < runner->ragdollParts.size(); ++i) {
        EXPECT_NE(runner->ragdollParts[i].joint, nullptr) << i;
    }
    // The set-up's exchange with a step of 0 leaves every body still and switched off.
    for (const RagdollPart& part : runner->ragdollParts) {
        const float* v = part.body->GetLinearVelocity();
        EXPECT_EQ(v[0], 0.0f);
        EXPECT_EQ(v[1], 0.0f);
        EXPECT_EQ(v[2], 0.0f);
        EXPECT_FALSE(part.body->IsEnabled());
    }
    // The main box stands on the figure's feet, scaled; the body at the spawn point.
    float bounds[6];
    // GetBounds gives the centre in elements 0 to 2 and the half extents in 3 to 5. Centre y minus
    // half height is the underside, expected at 0, and twice the half height is the full height of
    // 9.55 times the scale.
    runner->mainGeom.GetBounds(bounds);
    EXPECT_NEAR(bounds[1] - bounds[4], 0.0f, 1e-3f);
    EXPECT_NEAR(2.0f * bounds[4], 9.55f * CharacterScale, 1e-2f);
    CharacterTestExpectVecNear(BodyPosition(*runner->mainBody), {10.0f, 0.0f, -5.0f});
    kxTargetMessage target;
    // The message is a query: the handler writes its answer into the payload passed in, which is
    // read back below.
    runner->HandleMessage(kxTargetMessageName.id, &target, sizeof target, 0);
    CharacterTestExpectVecNear(target.position, {10.0f, 0.0f, -5.0f});
    EXPECT_EQ(target.value.x, 100.0f);
    EXPECT_EQ(target.value.w, 0.5f);
    // The demo figure's definition names every joint, so none is appended.
    const std::size_t joints = runner->definition->Joints.size();
    // A second figure of the same kind shares the definition, so a joint wrongly appended by a
    // spawn would show up as a larger count.
    Spawn();
    EXPECT_EQ(runner->definition->Joints.size(), joints);
}

// Removes one joint setting from the shared definition and spawns twice. The first spawn has to
// put a default entry at the end, under the names of the two bones; the second has to find that
// entry and add nothing.
TEST_F(CharacterEntityTest, AMissingJointSettingIsAppendedOnceWithItsNames) {
    CharacterDefinition* runner = FindCharacterByName(u"Runner", false);
    ASSERT_NE(runner, nullptr);
    // A copy of the whole list, since the spawns below change the definition itself and not a copy
    // held by the figure.
    const std::vector<RagdollJoint> kept = runner->Joints;
    runner->Joints.erase(runner->Joints.begin());
    const RagdollJoint removed = kept.front();
    Spawn();
    ASSERT_EQ(runner->Joints.size(), kept.size());
    EXPECT_EQ(runner->Joints.back().ParentBone, removed.ParentBone);
    EXPECT_EQ(runner->Joints.back().ChildBone, removed.ChildBone);
    EXPECT_EQ(runner->Joints.back().Mass, 10.0f);
    EXPECT_EQ(runner->Joints.back().LimitAngle1, 0u);
    Spawn();
    EXPECT_EQ(runner->Joints.size(), kept.size());
    // The definition stays in the character list after this test, and TearDown does not restore
    // it, so the settings are put back here for later tests in the same process.
    runner->Joints = kept;
}

// Compares the skeleton's matrices with the ones worked out from the bodies, which shows that at
// full blend nothing of the animation is left in the pose.
TEST_F(CharacterEntityTest, AtABlendOfOneTheBonesShowTheSimulatedPose) {
    kxCharacterImpl* runner = Spawn({0.0f, 30.0f, 0.0f});
    // Setting the timer directly knocks the figure down without a hit. Twenty frames are a third
    // of a second, well inside the five seconds, so the ragdoll is still active when the pose is
    // compared.
    runner->knockTimer = 5.0f;
    Frames(20);
    ASSERT_TRUE(runner->ragdollActive);
    // An update alone: the bodies stay where the update found them.
    kxUpdatePayload update{STEP};
    // Frame would go on to collide and step, moving the bodies after the bones were set from them;
    // the comparison below would then read newer places than the update used.
    runner->HandleMessage(kxUpdateName.id, &update, sizeof update, 0);
    ASSERT_EQ(runner->ragdollBlend, 1.0f);
    // Bodies are in world space and bone matrices in the figure's own space. The conjugate of the
    // figure's rotation undoes its turn, for the offsets as well as for the body rotations.
    const Matrix44 unturn = QuatToMatrix44(QuatConjugate(runner->rotation));
    for (const RagdollPart& part : runner->ragdollParts) {
        Quat q;
        part.body->GetRotation(q);
        // The figure's position is subtracted before the turn is undone, the reverse of the order
        // in which a local point is carried into the world.
        const Vec3 p = Matrix44TransformNormal(unturn, Vec3Sub(BodyPosition(*part.body), runner->position));
        const Matrix44 expected =
            BonePoseFromBody(*part.bone, p, QuatMultiply(q, QuatConjugate(runner->rotation)));
        ExpectMatrixNear(runner->skeleton->BoneMatrices.data[part.bone->Index], expected, 1e-3f);
    }
}

// Follows a knock from the hit through the fall to the return of the animation, with the frame
// counts chosen around the length of the ragdoll time.
TEST_F(CharacterEntityTest, AKnockedRunnerFallsAndRestsOnThePlaneFollowingItsRoot) {
    kxCharacterImpl* runner = Spawn();
    Frames(5);
    kxHitDamage hit;
    hit.damage = 8.0f;
    // One second is 60 frames of STEP. The 2 + 50 + 1 frames run first make 53, so the figure is
    // still down; the next 10 make 63, past the end.
    hit.ragdollTime = 1.0f;
    runner->HandleMessage(kxHitDamageName.id, &hit, sizeof hit, 0);
    // A damage of 8 takes a single point of health here: 150 becomes 149.
    EXPECT_EQ(runner->health, 150.0f - 1.0f);
    // Read after the hit but before any frame, so it is still the standing height of the root,
    // against which the fall is measured.
    const float standingRoot = BodyPosition(*runner->ragdollParts[0].body).y;
    Frames(2);
    EXPECT_TRUE(runner->ragdollActive);
    Frames(50);
    ASSERT_TRUE(runner->ragdollActive);
    // Fallen: the root is low, still, and the figure's placement is the root's.
    const Vec3 root = BodyPosition(*runner->ragdollParts[0].body);
    EXPECT_LT(root.y, standingRoot * 0.6f);
    EXPECT_GT(root.y, 0.0f);
    const float* v = runner->ragdollParts[0].body->GetLinearVelocity();
    EXPECT_LT(std::abs(v[1]), 5.0f);
    // Within a frame the update comes before the step, so the figure takes the place the root had
    // before the frame. Comparing with the root after the frame would be off by one step of
    // movement.
    const Vec3 rootBefore = BodyPosition(*runner->ragdollParts[0].body);
    Frame();
    CharacterTestExpectVecNear(runner->position, rootBefore, 1e-4f);
    for (const RagdollPart& part : runner->ragdollParts) {
        EXPECT_GT(BodyPosition(*part.body).y, -1.0f);
    }
    // The hit's second lasts; then the animation takes the bodies back and the blend decays.
    Frames(10);
    EXPECT_FALSE(runner->ragdollActive);
    // One more frame gives the blend time to start falling: it must lie strictly between the full
    // ragdoll pose and the pure animation, while the bodies are already switched off.
    Frame();
    EXPECT_GT(runner->ragdollBlend, 0.0f);
    EXPECT_LT(runner->ragdollBlend, 1.0f);
    EXPECT_FALSE(runner->ragdollParts[0].body->IsEnabled());
}

// Ragdoll times add up. Two hits of one second make 120 frames: after 115 the figure is still
// down, after 125 it is not. If the second hit merely restarted the timer, the ragdoll would
// already have ended near frame 60.
TEST_F(CharacterEntityTest, TwoHitsKeepTheRunnerDownForBothRagdollTimes) {
    kxCharacterImpl* runner = Spawn();
    kxHitDamage hit;
    hit.ragdollTime = 1.0f;
    runner->HandleMessage(kxHitDamageName.id, &hit, sizeof hit, 0);
    runner->HandleMessage(kxHitDamageName.id, &hit, sizeof hit, 0);
    Frames(115);
    EXPECT_TRUE(runner->ragdollActive);
    Frames(10);
    EXPECT_FALSE(runner->ragdollActive);
}

// Adding the same listener twice leaves one entry, and removing an id that was never added leaves
// the list as it is, so callers need not track what they have registered.
TEST_F(CharacterEntityTest, ListenersAreKeptOnceAndTheTurretQueryIsCarriedIntoTheWorld) {
    kxCharacterImpl* runner = Spawn({5.0f, 1.0f, 2.0f}, Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, 0.0f));
    kxAddEntityListener add;
    add.listener = 77;
    runner->HandleMessage(kxAddEntityListenerName.id, &add, sizeof add, 0);
    runner->HandleMessage(kxAddEntityListenerName.id, &add, sizeof add, 0);
    EXPECT_EQ(runner->listeners, (std::vector<std::uint32_t>{77}));
    kxDelEntityListener del;
    del.listener = 78;
    runner->HandleMessage(kxDelEntityListenerName.id, &del, sizeof del, 0);
    EXPECT_EQ(runner->listeners.size(), 1u);
    del.listener = 77;
    runner->HandleMessage(kxDelEntityListenerName.id, &del, sizeof del, 0);
    EXPECT_TRUE(runner->listeners.empty());
    // The Runner has no helper points: no mounts, and the query's own placement goes into the world.
    EXPECT_TRUE(runner->weaponMounts.empty());
    kxTurretOrientation orientation;
    orientation.position = {1.0f, 2.0f, 3.0f};
    runner->HandleMessage(kxTurretOrientationName.id, &orientation, sizeof orientation, 0);
    // The facing is a turn of zero, so carrying the point into the world is a plain sum with the
    // spawn point: (1 + 5, 2 + 1, 3 + 2).
    CharacterTestExpectVecNear(orientation.position, {6.0f, 3.0f, 5.0f});
    kxGetGeometry geometry;
    runner->HandleMessage(kxGetGeometryName.id, &geometry, sizeof geometry, 0);
    EXPECT_EQ(geometry.geometry, &runner->mainGeom);
}

} // namespace

namespace {

// A stand-in for the target ray the vehicles make.
const RegistryName rayName("kxTestTargetRay");
// Adds no behaviour of its own: the test only needs an object that the scene can hold, find by its
// id and destroy.
class TestRay : public EngineObject<TestRay, MessageHandler, rayName> {};

class CharacterSceneTest : public CharacterFixture {
protected:
    // The creator is a hook shared by the whole process. Left set, it would hand a TestRay to
    // figures spawned by later tests.
    void TearDown() override {
        TargetRayCreator() = nullptr;
        CharacterFixture::TearDown();
    }

    // Outlives the game, as the engine's device does.
    CarNoteAudio audio;
};

// A figure makes two things besides itself, a target ray in the scene and a looping run sound, and
// destroying the figure has to end both.
TEST_F(CharacterSceneTest, LeavingTheSceneStopsTheRunSoundAndTakesTheTargetRay) {
    TargetRayCreator() = [](GameMLP&) { return new TestRay(); };
    kxCharacterImpl* runner = Spawn();
    ASSERT_NE(runner->targetRay, 0u);
    EXPECT_NE(scene->Find(runner->targetRay), nullptr);
    ASSERT_EQ(audio.channels.size(), 1u);
    CarNoteChannel* run = audio.channels[0].get();
    EXPECT_EQ(run, runner->runSound);
    EXPECT_TRUE(run->looping);
    // The sound plays from the spawn on with its value at 0, in a range that goes up to 1000.
    EXPECT_EQ(run->value, 0.0f);
    EXPECT_EQ(run->maximum, 1000.0f);

    // The id is copied first because the runner can no longer be read once the scene has destroyed
    // it.
    const std::uint32_t ray = runner->targetRay;
    // The fixture's list holds plain pointers that Frame sends messages to, so the figure leaves
    // the list before it is destroyed.
    characters.clear();
    scene->Destroy(runner);
    EXPECT_EQ(scene->Find(ray), nullptr);
    EXPECT_FALSE(run->playing);
    EXPECT_EQ(audio.released, (std::vector<SoundChannel*>{run}));
}

} // namespace

namespace {

// A definition that names a folder but no skeleton or animations still has to give a figure that
// can be updated, driven, knocked and hit, with every ragdoll step finding an empty list of parts.
TEST_F(CharacterEntityTest, AKindWithoutFilesStandsWithoutARagdollAndGoesOnUpdating) {
    auto* ghost = new CharacterDefinition();
    ghost->Name = u"Ghost";
    ghost->Id = CharacterNameId(ghost->Name);
    ghost->Folder = u"Characters\\Ghost";
    // The list is loaded before Ghost is appended, so that Ghost is its last entry and the
    // pop_back below removes exactly this one.
    LoadCharacterList();
    CharacterDefinitions().push_back(ghost);
    CharacterSpawnData spawn;
    spawn.name = u"Ghost";
    auto* figure = new kxCharacterImpl(game, spawn);
    // The definition is needed in the list only while the constructor looks it up by name. Taking
    // it out before the first assertion keeps it from staying there if that assertion ends the
    // test.
    CharacterDefinitions().pop_back();
    ASSERT_TRUE(figure->IsBuilt());
    scene->Add(figure);
    characters.push_back(figure);
    EXPECT_TRUE(figure->ragdollParts.empty());
    figure->knockTimer = 0.5f;
    input.held.insert(KEY_UP);
    // Frame clears the pressed keys at its end, so the jump is seen in the first frame only, while
    // the held key lasts through all of them.
    input.down.insert(KEY_J);
    Frames(60, {figure});
    kxHitDamage hit;
    figure->HandleMessage(kxHitDamageName.id, &hit, sizeof hit, 0);
    Frames(5, {figure});
    EXPECT_EQ(figure->health, 150.0f);
    characters.clear();
    scene->Destroy(figure);
    // The definition must outlive the figure made from it, so it is deleted after the figure is
    // destroyed.
    delete ghost;
}

} // namespace

namespace {

// The Runner's body with helper points, in a folder of its own, and the weapon scripts they name.
class WeaponMountTest : public CharacterFixture {
protected:
    void SetUp() override {
        CharacterFixture::SetUp();
        provider = new FolderProvider(folder.Prefix());
        // Put in front of the data folder that the base SetUp inserted, so the files written here
        // are looked for first and everything else still comes from the demo data.
        FileProviders.insert(FileProviders.begin(), provider);
        const std::string runner = std::string(KX_DATA_DIR) + "/Characters/Runner/";
        std::string body = Slurp(runner + "Body.KXM");
        // Both counts are 32 bits wide and zero in the Runner's mesh, eight bytes in all at the
        // end of the file. They are cut off and replaced by a count of three, three helper records
        // and a group count of zero.
        body.resize(body.size() - 8); // the empty helper list and helper groups
        DumpBytes helpers;
        helpers.U32(3);
        // One name for each case: a script with a known bone, a script whose bone is absent, and a
        // name holding a carriage return.
        for (const char* name : {"Gun", "Loose", "Bad\rName"}) {
            helpers.Str(name).F32(1.0f).F32(6.0f).F32(0.5f).F32(0.0f).F32(0.0f).F32(0.0f);
        }
        helpers.U32(0);
        folder.Write("Characters/Armed/Body.KXM", body + helpers.bytes);
        folder.Write("Characters/Armed/Body.KXSK", Slurp(runner + "Body.KXSK"));
        folder.Write("Scripts/Weapons/Gun", "MESH Gun.KXM\r\nBONE HandR\r\n");
        folder.Write("Scripts/Weapons/Loose", "BONE NoSuchBone\r\n");
        armed.Name = u"Armed";
        armed.Id = CharacterNameId(armed.Name);
        armed.Folder = u"Characters\\Armed";
        LoadCharacterList();
        CharacterDefinitions().push_back(&armed);
    }
    void TearDown() override {
        // Armed is a member of the fixture and its address is in the shared list, so it has to
        // come out before the fixture goes. This relies on it still being the last entry.
        CharacterDefinitions().pop_back();
        // The base takes down the game and its scene first; the provider stays in place until then
        // and is deleted only after it has left the list.
        CharacterFixture::TearDown();
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), provider));
        delete provider;
    }
    // Binary mode keeps line ends untranslated, without which the cut of eight bytes from the mesh
    // would land in the wrong place.
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    TempFolder folder;
    FolderProvider* provider = nullptr;
    CharacterDefinition armed;
};

// Spawns one figure with three helpers and checks that each gets a mount, in the order of the
// file, whether or not its script leads to a bone.
TEST_F(WeaponMountTest, EachHelperGetsAMountAtItsBoneOrAtTheHelperItself) {
    LogCapture log;
    CharacterSpawnData spawn;
    spawn.name = u"Armed";
    auto* figure = new kxCharacterImpl(game, spawn);
    scene->Add(figure);
    ASSERT_EQ(figure->weaponMounts.size(), 3u);
    const WeaponMount& gun = figure->weaponMounts[0];
    ASSERT_NE(gun.bone, nullptr);
    EXPECT_EQ(gun.bone->Name, u"HandR");
    // The mount's rotation looks along the bone from its tail to its head, worked out here with
    // the same look function. Its position remains the helper's point and not an end of the bone.
    Vec3 along = Vec3Sub(gun.bone->Head, gun.bone->Tail);
    Vec3Normalize(along);
    Matrix44 look;
    LookRotationWorldUp(along, look);
    const Quat expected = MatrixToQuat(look);
    EXPECT_NEAR(gun.rotation.x, expected.x, 1e-5f);
    EXPECT_NEAR(gun.rotation.w, expected.w, 1e-5f);
    CharacterTestExpectVecNear(gun.position, {1.0f, 6.0f, 0.5f});
    // A bone the skeleton lacks, and a name that would add script lines: the mount stays at its helper.
    for (const WeaponMount* loose : {&figure->weaponMounts[1], &figure->weaponMounts[2]}) {
        EXPECT_EQ(loose->bone, nullptr);
        EXPECT_EQ(loose->rotation.w, 1.0f);
        ASSERT_NE(loose->weaponModel, nullptr);
    }
    EXPECT_TRUE(log.Contains(u"line break"));
    // Without a bone the turret placement is the helper's, carried into the world.
    kxTurretOrientation orientation;
    figure->HandleMessage(kxTurretOrientationName.id, &orientation, sizeof orientation, 0);
    EXPECT_EQ(orientation.position.x, 0.0f);
    scene->Destroy(figure);
}

} // namespace

namespace {

// A figure kind made from the Runner's files, its skeleton with one bone's box changed.
class BadBoneBoxTest : public CharacterFixture {
protected:
    void SetUp() override {
        CharacterFixture::SetUp();
        provider = new FolderProvider(folder.Prefix());
        FileProviders.insert(FileProviders.begin(), provider);
        LoadCharacterList();
    }
    void TearDown() override {
        // Normally the list is empty by now. After a failed fatal assertion it still holds
        // figures, which are destroyed here while the scene and the game exist.
        for (kxCharacterImpl* figure : characters) {
            scene->Destroy(figure);
        }
        characters.clear();
        CharacterFixture::TearDown();
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), provider));
        delete provider;
    }

    // Characters\<kind>.KXC and Characters\<kind>\ as copies of the Runner's, the skeleton written
    // again with `change` applied to its bones.
    void WriteKind(const std::string& kind, void (*change)(Bone& root)) {
        const std::filesystem::path runner = std::filesystem::path(KX_DATA_DIR) / "Characters";
        folder.Write("Characters/" + kind + ".KXC", Slurp(runner / "Runner.KXC"));
        for (const auto& entry : std::filesystem::directory_iterator(runner / "Runner")) {
            folder.Write("Characters/" + kind + "/" + entry.path().filename().string(), Slurp(entry.path()));
        }
        Skeleton skeleton(u"Characters\\Runner\\Body.KXSK", nullptr);
        ASSERT_NE(skeleton.RootBone, nullptr);
        std::vector<Bone> bones = skeleton.Bones;
        change(bones[0].Children[0]);
        // Written after the copies, so that it replaces the Body.KXSK that the loop has just put
        // into the same folder.
        folder.Write("Characters/" + kind + "/Body.KXSK", SkeletonFileBytes(bones));
    }
    static std::string Slurp(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    TempFolder folder;
    FolderProvider* provider = nullptr;
};

// A bone box that is not a size (NaN, infinite or negative, in the root or further down) gives that
// bone no geometry, said once in the log, and the figure spawns whole: its other bones keep their
// boxes and it falls and rests like any other.
TEST_F(BadBoneBoxTest, ABoneWithAnUnusableBoxGetsNoGeometryAndTheFigureStillSpawns) {
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float INF = std::numeric_limits<float>::infinity();
    const struct {
        const char* kind;
        const char16_t* bone;
        // A plain function pointer is enough, as the lambdas capture nothing: NaN and INF are
        // constants that can be read without a capture.
        void (*change)(Bone& root);
    } cases[] = {
        {"NanRoot", u"", [](Bone& root) { root.BoxExtents.x = NaN; }},
        {"NegativeRoot", u"",
         [](Bone& root) {
             root.BoxExtents = {-0.2f, 0.3f, 0.2f};
         }},
        {"NanCentre", u"", [](Bone& root) { root.BoxCentre.y = NaN; }},
        {"InfiniteChild", u"child", [](Bone& root) { root.Children[0].BoxExtents.z = INF; }},
        {"NegativeChild", u"child", [](Bone& root) { root.Children[0].BoxExtents.y = -1.0f; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        WriteKind(c.kind, c.change);
        // Starts after the files are written, so loading the Runner's skeleton in WriteKind does
        // not count, but covers the loading of the definition and both spawns.
        LogCapture log;
        auto* definition = new CharacterDefinition();
        LoadCharacterDefinition(*definition, WidenString(c.kind) + u".KXC");
        CharacterDefinitions().push_back(definition);
        CharacterSpawnData spawn;
        spawn.name = WidenString(c.kind);
        spawn.position = {0.0f, 20.0f, 0.0f};
        std::vector<kxCharacterImpl*> figures;
        // Two figures from one definition: the bad box must be reported for the kind and not again
        // for each spawn.
        for (int i = 0; i < 2; ++i) {
            auto* figure = new kxCharacterImpl(game, spawn);
            scene->Add(figure);
            characters.push_back(figure);
            figures.push_back(figure);
        }
        CharacterDefinitions().pop_back();
        for (kxCharacterImpl* figure : figures) {
            ASSERT_TRUE(figure->IsBuilt());
            ASSERT_EQ(figure->ragdollParts.size(), 15u);
            const Bone& root = *figure->skeleton->RootBone;
            // The text in the table is only a switch between the root and its first child, not a
            // bone name to look up.
            const Bone* bad = c.bone[0] == u'\0' ? &root : &root.Children[0];
            std::size_t boxes = 0;
            for (const RagdollPart& part : figure->ragdollParts) {
                if (part.bone == bad) {
                    EXPECT_EQ(part.geom, nullptr);
                } else if (part.geom != nullptr) {
                    // A part may have no geom, but one that is present must hold a real shape. The
                    // count below then makes sure that losing one box has not cost the others
                    // theirs.
                    EXPECT_NE(part.geom->geometry, nullptr) << ToNarrow(part.bone->Name);
                    ++boxes;
                }
            }
            EXPECT_GT(boxes, 10u);
        }
        std::size_t lines = 0;
        for (const WString& line : log.lines) {
            // A line holding both words counts once.
            lines += line.find(u"box") != WString::npos || line.find(u"Physics") != WString::npos ? 1 : 0;
        }
        EXPECT_EQ(lines, 1u);
        EXPECT_TRUE(log.Contains(WidenString(c.kind)));
        // Standing and knocked down, the figures and their bodies keep finite places, and nothing more is
        // logged.
        Frames(30);
        for (kxCharacterImpl* figure : figures) {
            // Five seconds outlast the 60 frames below, which make one second, so both figures are
            // still ragdolls when they are checked. A NaN from the bad box would by then have
            // spread through the joints to the other bodies.
            figure->knockTimer = 5.0f;
        }
        Frames(60);
        for (kxCharacterImpl* figure : figures) {
            EXPECT_TRUE(figure->ragdollActive);
            EXPECT_TRUE(std::isfinite(figure->position.x) && std::isfinite(figure->position.y) &&
                        std::isfinite(figure->position.z));
            for (const RagdollPart& part : figure->ragdollParts) {
                const Vec3 at = BodyPosition(*part.body);
                EXPECT_TRUE(std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z));
            }
        }
        // The total is compared with the one line counted before, so any message at all, also one
        // on another subject, fails the test.
        EXPECT_EQ(log.lines.size(), lines) << ToNarrow(log.lines.back());
        for (kxCharacterImpl* figure : figures) {
            // Each figure leaves the list before it is destroyed, so that neither the frames of
            // the next case nor TearDown reach it again. The definition goes last, after both
            // figures that use it.
            std::erase(characters, figure);
            scene->Destroy(figure);
        }
        delete definition;
    }
}

} // namespace
