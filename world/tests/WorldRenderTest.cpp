// World objects, the world renderer and the drawn world's passes, on the null device under the
// recording wrapper: distance classes, hiding, the instanced and object-by-object paths, the instance
// buffers, the pass masks, the texture search and the kxRender dispatch.

#include "core/Application.h"
#include "core/UpdatePayload.h"
#include "core/tests/LogCapture.h"
#include "core/tests/NullInput.h"
#include "world/WorldMessages.h"
#include "world/tests/GameWorldFixture.h"
#include "world/tests/VisTestSupport.h"
#include "world/visibility/VisTest.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <set>

namespace {

const RegistryName renderProbeName("kxTestRenderProbe");

// Answers only kxRender: the racing scene lists it as render-only.
class RenderProbe : public EngineObject<RenderProbe, MessageHandler, renderProbeName> {
public:
    RenderProbe() {
        // The handler table is shared by all probes and filled only once. The handler therefore
        // captures nothing and gets its probe as `self`.
        HandlerTable<RenderProbe>::Get().FillOnce([](HandlerTable<RenderProbe>& table) {
            table.Add(kxRenderName.id, [](RenderProbe& self, void* p, std::uint32_t, std::uint32_t) {
                auto& context = *static_cast<RenderPassContext*>(p);
                // The pass is recorded before the callback runs, so a callback that renders again
                // adds its passes after this one.
                self.passes.push_back(context.pass);
                if (self.onRender) {
                    self.onRender(context);
                }
            });
        });
    }
    std::vector<std::int32_t> passes;
    std::function<void(RenderPassContext&)> onRender;
};

// Counts its custom-draw hooks.
class CustomObject : public kxWorldObject {
public:
    // The object-by-object path should call both hooks once for each draw of this object; the
    // instanced path has no single object to call them for.
    void SetupShader(ShaderInstance*) override { ++setups; }
    void BeforeDraw() override { ++befores; }
    int setups = 0;
    int befores = 0;
};

// Holds the keys of its set.
class HeldKeys : public NullInput {
public:
    // Reports a held key by the high bit, 0x80, and any other key as 0.
    std::uint8_t KeyState(std::uint32_t code) override { return held.count(code) != 0 ? 0x80 : 0; }
    std::set<std::uint32_t> held;
};

class WorldRenderTest : public GameWorldFixture {
protected:
    // The base set-up creates the world that the other two steps add to. The stream set gives
    // meshes something to draw, and `material` is the index the tests pass to AddMesh.
    void SetUp() override {
        GameWorldFixture::SetUp();
        AddStreamSet();
        material = AddMaterial();
    }
    // The entries queued for the part, after a visibility query of the main camera.
    const std::vector<VisGroup::Entry>& Queued(WorldMeshPart& part) {
        // Runs a fresh query and returns a reference into the world's own set, so a later query
        // changes what the caller sees. A part with nothing queued gives an empty list.
        world->CollectVisible(&camera, {0, 0}, 0, world->visibleSet);
        return world->visibleSet.groups.data[part.material].parts[&part].entries;
    }
    std::uint32_t material = 0;
};

TEST_F(WorldRenderTest, DistanceClassesPickTheTechniqueOrHideTheObject) {
    struct Case {
        float depth;
        bool visible;
        std::uint32_t key;
    };
    // The fade runs from alphaNear 100 to 100 + alphaRange 50 = 150. The object's size counts as
    // well: at depth 100 its near side is still before the fade, but it already gets the fading
    // technique.
    const Case cases[] = {
        {-50.0f, true, kxWorldRender::DefaultTechnique},    // wholly before the fade at 100
        {-100.0f, true, kxWorldRender::AlphaFadeTechnique}, // straddles its start
        {-149.5f, true, kxWorldRender::AlphaFadeTechnique}, // inside the fade
        {-151.0f, false, 0},                                // nearest point 150 or more away
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        WorldMesh& mesh = AddMesh({material});
        kxWorldObject* object = AddObject(mesh, {0, 0, c.depth});
        object->alphaNear = 100.0f;
        object->alphaRange = 50.0f;
        kxVisTest test;
        test.camera = &camera;
        // The message is sent directly instead of through CollectVisible, so the set that receives
        // the entries has to be chosen by hand, and its total cleared of the previous case.
        CurrentVisibleSet = &world->visibleSet;
        world->visibleSet.instanceTotal = 0;
        object->HandleMessage(kxVisTestName.id, &test, sizeof test, 0);
        EXPECT_EQ(test.visible, c.visible ? 1 : 0);
        // Each case has a new mesh, so its part starts without entries left by earlier cases.
        auto& entries = world->visibleSet.groups.data[material].parts[&mesh.parts[0]].entries;
        ASSERT_EQ(entries.size(), c.visible ? 1u : 0u);
        EXPECT_EQ(world->visibleSet.instanceTotal, c.visible ? 1u : 0u);
        if (c.visible) {
            // The object is visible but does not ask for a render call of its own, because its
            // parts are queued in the groups instead.
            EXPECT_EQ(test.render, 0);
            EXPECT_EQ(entries[0].techniqueKey, c.key);
            EXPECT_EQ(entries[0].object, object);
        }
        // Takes the object out again so that only one object is present in each case.
        world->racingGroup->RemoveStaticObject(object);
    }
}

TEST_F(WorldRenderTest, AFadingPartOfAShaderWithoutAlphaFadeKeepsTheDefault) {
    // The object stands at the depth that chose the fade in the distance test. The technique is
    // also decided by the part's shader: one without an alpha fade keeps the default, so the
    // object is still drawn.
    const std::uint32_t plain = AddMaterial(u"Plain.KXS");
    WorldMesh& mesh = AddMesh({plain});
    kxWorldObject* object = AddObject(mesh, {0, 0, -100});
    object->alphaNear = 100.0f;
    object->alphaRange = 50.0f;
    const auto& entries = Queued(mesh.parts[0]);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].techniqueKey, kxWorldRender::DefaultTechnique);
}

TEST_F(WorldRenderTest, AHiddenObjectQueuesNothingUntilAGameReset) {
    WorldMesh& mesh = AddMesh({material, material});
    kxWorldObject* object = AddObject(mesh, {0, 0, -20});
    // Hiding is a state of the object, not of one query. It must survive the occlusion messages
    // below and end only with the game reset.
    kxHideEntityMessage hide;
    hide.hide = 1;
    object->HandleMessage(kxHideEntityMessageName.id, &hide, sizeof hide, 0);
    EXPECT_TRUE(Queued(mesh.parts[0]).empty());
    EXPECT_EQ(world->visibleSet.instanceTotal, 0u);

    kxOcclusionRender occlusion;
    kxBoxVisTest box;
    // An occlusion pass followed by a box test could make an occluded object visible again. For a
    // hidden one the box stays invisible and the flag stays set.
    object->HandleMessage(kxOcclusionRenderName.id, &occlusion, sizeof occlusion, 0);
    object->HandleMessage(kxBoxVisTestName.id, &box, sizeof box, 0);
    EXPECT_EQ(box.visible, 0);
    EXPECT_EQ(object->hidden, 1);

    kxGameReset reset;
    object->HandleMessage(kxGameResetName.id, &reset, sizeof reset, 0);
    EXPECT_EQ(Queued(mesh.parts[0]).size(), 1u);
    EXPECT_EQ(world->visibleSet.instanceTotal, 2u); // one per mesh part
}

TEST_F(WorldRenderTest, OcclusionDataIsTheMeshBoxAndThePose) {
    WorldMesh& mesh = AddMesh({material});
    mesh.box = {{1, 2, 3}, {4, 5, 6}};
    kxWorldObject* object = AddObject(mesh, {7, 8, 9});
    // A turn about Y makes the matrix differ from the identity, so leaving out the rotation would
    // show up.
    object->rotation = Quat::FromAxisAngle({0, 1, 0}, 1.0f);
    kxOcclusionData data;
    object->HandleMessage(kxOcclusionDataName.id, &data, sizeof data, 0);
    EXPECT_EQ(data.box.centre.y, 2.0f);
    EXPECT_EQ(data.box.halfExtents.z, 6.0f);
    const Matrix44 rotation = QuatToMatrix44(object->rotation);
    EXPECT_FLOAT_EQ(data.transform.At(0, 2), rotation.At(0, 2));
    // The position lies in row 3 of the matrix, with 1 in its last element.
    EXPECT_EQ(data.transform.At(3, 0), 7.0f);
    EXPECT_EQ(data.transform.At(3, 2), 9.0f);
    EXPECT_EQ(data.transform.At(3, 3), 1.0f);
    EXPECT_EQ(data.weight, 1.0f);
}

TEST_F(WorldRenderTest, ObjectsSharingAPartDrawOnceInstancedInTheirShadersPasses) {
    WorldMesh& mesh = AddMesh({material});
    for (int i = 0; i < 3; ++i) {
        AddObject(mesh, {static_cast<float>(i), 0, -20});
    }
    // All buffers are free before the frame, and the same number must be free after it.
    ASSERT_EQ(render->freeBuffers.size(), kxWorldRender::INSTANCE_BUFFERS);
    Frame();
    // Pass 1 only: the shader's mask has no other bit.
    EXPECT_EQ(Draws().size(), 1u);
    // In Direct3D 9 the flag 0x40000000 on stream 0 marks indexed geometry and the low bits give
    // the repeat count, here 3 objects. On stream 1, 0x80000000 marks instance data and the 1
    // moves to the next instance after each copy.
    EXPECT_FALSE(Calls("SetStreamSourceFreq(0, " + std::to_string(0x40000000u | 3u)).empty());
    EXPECT_FALSE(Calls("SetStreamSourceFreq(1, " + std::to_string(0x80000000u | 1u)).empty());
    EXPECT_EQ(render->freeBuffers.size(), kxWorldRender::INSTANCE_BUFFERS);

    log.clear();
    // A range is a first pass and a count, so this covers passes 2 to 31, none of which the shader
    // takes part in.
    Frame({2, 30});
    EXPECT_TRUE(Draws().empty());
}

TEST_F(WorldRenderTest, ACustomDrawNodeDrawsObjectByObjectWithItsHooks) {
    WorldMesh& mesh = AddMesh({material});
    auto* custom = AddObject<CustomObject>(mesh, {0, 0, -20});
    // One custom object in a group is enough to turn off instancing for the whole group. Both
    // objects are then drawn singly, but only the custom one has its hooks called.
    custom->customDraw = 1;
    AddObject(mesh, {1, 0, -20});
    // A single pass, so each hook can run only once.
    Frame({1, 1});
    EXPECT_EQ(Draws().size(), 2u);
    EXPECT_EQ(custom->setups, 1);
    EXPECT_EQ(custom->befores, 1);
}

TEST_F(WorldRenderTest, TheWorldMatrixArrivesWithItsTagUnhashed) {
    WorldMesh& mesh = AddMesh({material});
    kxWorldObject* object = AddObject(mesh, {0, 0, -20});
    RenderPassContext context = RenderPassContext::ForPass(&camera, 1);
    render->DrawObject(*object, mesh.parts[0], context);
    const ShaderVariable* variable = world->shaderScope.FindVariable(WorldVarId);
    ASSERT_NE(variable, nullptr);
    // The object's matrix hash is calculated beforehand and handed over with the value, so setting
    // the variable need not hash 64 bytes for each draw. The tag must therefore always match the
    // matrix, or a changed matrix would pass for the old one.
    EXPECT_EQ(variable->dataCrc, object->matrixTag);
    EXPECT_EQ(object->matrixTag, HashBytes(0, &object->worldMatrix, 64));
    EXPECT_EQ(variable->changed, 0);
    // The variable points at the object's own matrix instead of a copy, so the object must live
    // for as long as the variable may be read.
    EXPECT_EQ(variable->Value(), &object->worldMatrix);
    EXPECT_EQ(Draws().size(), 1u);
    // Drawing also sets the device's current bounds to the object, whose centre is at z = -20.
    EXPECT_EQ(video->CurrentBounds.centre.z, -20.0f);
}

TEST_F(WorldRenderTest, APartWithoutGeometryDrawsNothing) {
    // The mesh has a part and a material but no vertex data; the draw must be skipped without
    // touching the device.
    WorldMesh& mesh = AddMesh({material}, NO_STREAM_SET);
    kxWorldObject* object = AddObject(mesh, {0, 0, -20});
    render->DrawObject(*object, mesh.parts[0], RenderPassContext::ForPass(&camera, 1));
    EXPECT_TRUE(Draws().empty());
}

TEST_F(WorldRenderTest, AcquiringNestsAndTheBufferReturnsAfterAsManyReleases) {
    WorldMesh& mesh = AddMesh({material});
    AddObject(mesh, {0, 0, -20});
    // The query comes first, because acquiring a buffer needs queued instances to put into it.
    world->CollectVisible(&camera, {0, 0}, 0, world->visibleSet);
    kxVisibleSet& set = world->visibleSet;
    render->AcquireInstances(set);
    DynamicBuffer<VertexBuffer>* lent = set.instanceBuffer;
    ASSERT_NE(lent, nullptr);
    // A second acquire of the same set keeps the buffer and only raises the use count, so nested
    // renders share one upload.
    render->AcquireInstances(set);
    EXPECT_EQ(set.instanceBuffer, lent);
    EXPECT_EQ(set.instanceUses, 2u);
    EXPECT_EQ(render->freeBuffers.size(), kxWorldRender::INSTANCE_BUFFERS - 1);
    // The first release lowers the count from 2 to 1 and must leave the buffer with the set, since
    // the outer user still draws from it.
    render->ReleaseInstances(set);
    EXPECT_EQ(set.instanceBuffer, lent);
    render->ReleaseInstances(set);
    EXPECT_EQ(set.instanceBuffer, nullptr);
    // The buffer returns to the end of the free list, which is also where the next one is taken
    // from.
    EXPECT_EQ(render->freeBuffers.back(), lent);
}

TEST_F(WorldRenderTest, TheBufferWrapsAtItsEndAndTooManyInstancesDrawOneByOne) {
    WorldMesh& mesh = AddMesh({material});
    kxWorldObject* object = AddObject(mesh, {0, 0, -20});
    kxVisibleSet& set = world->visibleSet;
    CurrentVisibleSet = &set;
    // Queues the same object `count` times without a visibility query. instanceTotal has to be set
    // with it, because the buffer space is worked out from the total.
    auto fill = [&](std::uint32_t count) {
        render->ClearVisibleGroups();
        set.groups.data[material].parts[&mesh.parts[0]].entries.assign(count, {object, 0});
        set.instanceTotal = count;
    };
    // The last free buffer is the next to be lent, so its cursor can be set up before the acquire.
    DynamicBuffer<VertexBuffer>* ring = render->freeBuffers.back();
    // Ten instances would end exactly at the capacity. That already counts as reaching the end, so
    // they are written from 0 and the cursor stops at 10.
    ring->cursor = kxWorldRender::INSTANCE_CAPACITY - 10;
    fill(10);
    render->AcquireInstances(set);
    ASSERT_EQ(set.instanceBuffer, ring);
    EXPECT_EQ(set.groups.data[material].parts[&mesh.parts[0]].instanceStart, 0u);
    EXPECT_EQ(ring->cursor, 10u);
    render->ReleaseInstances(set);

    // A set as large as the whole buffer still fits when written from the start.
    fill(kxWorldRender::INSTANCE_CAPACITY);
    render->AcquireInstances(set);
    EXPECT_NE(set.instanceBuffer, nullptr);
    render->ReleaseInstances(set);

    // More than a buffer can hold, so none is lent and the set keeps a null buffer. Render then
    // draws each entry by itself, 70000 calls in all, instead of leaving any out.
    fill(70000);
    render->AcquireInstances(set);
    EXPECT_EQ(set.instanceBuffer, nullptr);
    video->renderStats = {};
    render->Render(RenderPassContext::ForPass(&camera, 1), set);
    EXPECT_EQ(video->renderStats.renderCalls, 70000);
}

TEST_F(WorldRenderTest, WithoutInstancingEveryObjectDrawsOnItsOwn) {
    // With no free buffer to lend, rendering falls back to one draw per object: three here instead
    // of one.
    render->freeBuffers.clear();
    WorldMesh& mesh = AddMesh({material});
    for (int i = 0; i < 3; ++i) {
        AddObject(mesh, {static_cast<float>(i), 0, -20});
    }
    Frame({1, 1});
    EXPECT_EQ(Draws().size(), 3u);
}

TEST_F(WorldRenderTest, TheTextureSearchMarksTheObjectsOfMatchingMaterials) {
    render->materials[material].textureNames = {u"Road.KXT"};
    WorldMesh& mesh = AddMesh({material});
    AddObject(mesh, {0, 0, -20});
    struct Case {
        const char16_t* prefix;
        int materials;
        int objects;
    };
    // The search compares the start of the texture name without regard to case: "ROAD" matches
    // "Road.KXT", "Grass" matches nothing. Zero results are logged too.
    for (const Case& c : {Case{u"ROAD", 1, 1}, Case{u"Grass", 0, 0}}) {
        FindTextureList() = {c.prefix};
        LogCapture capture;
        log.clear();
        // The search does not depend on the shader's passes: it reports during pass 3, although
        // this shader draws only in pass 1.
        Frame({3, 1});
        EXPECT_TRUE(capture.Contains(FormatW(u"Found %d materials", c.materials)));
        EXPECT_TRUE(capture.Contains(FormatW(u"Found %d objects", c.objects)));
    }
    // The list is global, so a prefix left in it would start a search in later tests.
    FindTextureList().clear();
}

TEST_F(WorldRenderTest, APassRangeOfCountZeroCallsNothing) {
    auto* probe = new RenderProbe();
    game->scene->Add(probe);
    // The second number is a count, not a last pass. {3, 0} therefore calls nothing, and {3, 2}
    // below calls passes 3 and 4.
    world->RenderPasses(&camera, {3, 0}, world->visibleSet);
    EXPECT_TRUE(probe->passes.empty());
    world->RenderPasses(&camera, {3, 2}, world->visibleSet);
    EXPECT_EQ(probe->passes, (std::vector<std::int32_t>{3, 4}));
}

TEST_F(WorldRenderTest, AnEmptySetStillReachesTheRenderOnlyEntities) {
    auto* probe = new RenderProbe();
    game->scene->Add(probe);
    kxVisibleSet empty;
    // A null entry in the list must be logged and skipped, and must not stop the render-only
    // entities from being called.
    empty.RenderList.push_back(nullptr);
    LogCapture capture;
    RenderPassContext payload = RenderPassContext::ForPass(&camera, 7);
    world->RenderScene(payload, empty);
    EXPECT_EQ(probe->passes, (std::vector<std::int32_t>{7}));
    EXPECT_TRUE(capture.Contains("Invalid entity in scene"));
    // After the call the world still refers to the set it was given, even though that set held
    // nothing to draw.
    EXPECT_EQ(world->currentVisibleSet, &empty);
}

TEST_F(WorldRenderTest, PartListEntriesCarryTheirValuesIntoThePayload) {
    auto* probe = new RenderProbe();
    game->scene->Register(probe, 900); // not offered as render-only: the racing scene saw it before
    // Removes the other way to reach the probe, so the values seen can come only from its
    // ExtraList entry.
    world->racingGroup->RenderOnlyEntities.clear();
    std::vector<std::uint32_t> seen;
    probe->onRender = [&](RenderPassContext& context) {
        // Flattens the value and its list into one sequence, so the entry {5, {6, 7}} reads as 5,
        // 6, 7.
        seen.push_back(context.partValue);
        seen.insert(seen.end(), context.partList.begin(), context.partList.end());
    };
    kxVisibleSet set;
    set.ExtraList.push_back({probe, 5, {6, 7}});
    // The null entry is skipped before its value is written, so the payload still holds 5
    // afterwards, not 1.
    set.ExtraList.push_back({nullptr, 1, {}});
    RenderPassContext payload = RenderPassContext::ForPass(&camera, 2);
    world->RenderScene(payload, set);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{5, 6, 7}));
    EXPECT_EQ(payload.partValue, 5u);
}

TEST_F(WorldRenderTest, ANestedSceneRenderRestoresTheCameraVariablesAndTheGroups) {
    kxCamera other;
    other.SetDefaults();
    other.Position = {10, 20, 30};
    other.Update();
    // The two cameras stand at different places, so values left over from the nested render would
    // not match the saved ones.
    camera.Position = {1, 2, 3};
    camera.Update();
    kxVisibleSet inner;
    auto* probe = new RenderProbe();
    game->scene->Add(probe);
    // Copies the bytes out, because the variable's value may change during the nested render and a
    // pointer would then show the new one.
    auto bytesOf = [&](std::uint32_t id, std::uint32_t size) {
        const ShaderVariable* variable = world->shaderScope.FindVariable(id);
        const auto* value = static_cast<const std::uint8_t*>(variable->Value());
        return std::vector<std::uint8_t>(value, value + size);
    };
    bool checked = false;
    probe->onRender = [&](RenderPassContext& context) {
        // The nested render calls this same probe again with the other camera. Returning here
        // keeps it from nesting without end.
        if (context.camera != &camera) {
            return;
        }
        const auto view = bytesOf(ViewVarId, 64);
        const auto proj = bytesOf(ProjVarId, 64);
        const auto viewProj = bytesOf(ViewProjVarId, 64);
        const auto position = bytesOf(CamPosVarId, 12);
        kxVisibleSet* groups = CurrentVisibleSet;
        RenderPassContext nested = RenderPassContext::ForPass(&other, context.pass);
        // This replaces the view, projection and position variables and the current set with its
        // own, and must put all of them back before it returns. Otherwise whatever the outer pass
        // draws next would use the wrong camera.
        world->RenderScene(nested, inner);
        EXPECT_EQ(bytesOf(ViewVarId, 64), view);
        EXPECT_EQ(bytesOf(ProjVarId, 64), proj);
        EXPECT_EQ(bytesOf(ViewProjVarId, 64), viewProj);
        EXPECT_EQ(bytesOf(CamPosVarId, 12), position);
        EXPECT_EQ(CurrentVisibleSet, groups);
        float camPos[3];
        std::memcpy(camPos, position.data(), 12);
        // Checks that the saved position was the outer camera's, with z = 3, so the comparisons
        // above did not merely match two wrong values.
        EXPECT_EQ(camPos[2], 3.0f);
        checked = true;
    };
    kxVisibleSet* before = CurrentVisibleSet;
    Frame({5, 1});
    // Without this the test would also pass if the probe had never been called.
    EXPECT_TRUE(checked);
    EXPECT_EQ(CurrentVisibleSet, before);
    // An empty stack shows that each pushed value was popped again.
    EXPECT_EQ(world->shaderScope.FindVariable(ViewVarId)->valueStack.size(), 0u);
}

TEST_F(WorldRenderTest, TheQueriesAlwaysAskForTheWorldsPassRange) {
    auto* probe = new VisProbe();
    PassRange asked = {0, 0};
    // The probe notes the range that reaches it in the query message.
    probe->answer = [&](kxVisTest& test) { asked = test.passes; };
    game->scene->Add(probe);
    // The caller's range {7, 2} does not reach the entities. They are asked about {1, 31}, passes
    // 1 to 31, so one query serves every pass drawn from the set.
    world->CollectVisible(&camera, {7, 2}, 0, world->visibleSet);
    EXPECT_EQ(asked, (PassRange{1, 31}));
    // Cleared so that the second query has to write the range itself.
    asked = {0, 0};
    world->CollectVisibleOfList(&camera, {3, 3}, world->visibleSet, {probe}, true);
    EXPECT_EQ(asked, (PassRange{1, 31}));
}

TEST_F(WorldRenderTest, DebugKeysGrowThenShrinkTheFadeStartOfObjectsWithoutTheirOwn) {
    WorldMesh& mesh = AddMesh({material});
    kxWorldObject* follows = AddObject(mesh, {0, 0, -20});
    kxWorldObject* own = AddObject(mesh, {1, 0, -20});
    // Marks the object as having its own fade values, which the change to the renderer's values
    // must not overwrite.
    own->ownAlphaSettings = 1;
    own->alphaNear = 5.0f;
    HeldKeys keys;
    // Both keys are held in the same update: growing is applied first, then shrinking works on the
    // grown value.
    keys.held = {0x0D, 0x0C};
    InputSystem* savedInput = Engine.input;
    const bool savedDebug = Application.debugMode;
    Engine.input = &keys;
    render->alphaNear = 100.0f;
    kxUpdatePayload step{0.5f};
    // Outside debug mode the held keys must change nothing, so the first message leaves 100 as it
    // was.
    Application.debugMode = false;
    render->HandleMessage(kxUserInputName.id, &step, sizeof step, 0);
    EXPECT_EQ(render->alphaNear, 100.0f);
    Application.debugMode = true;
    LogCapture capture;
    render->HandleMessage(kxUserInputName.id, &step, sizeof step, 0);
    // The key object is local and the input pointer is global, so the old one is put back as soon
    // as the message has been handled.
    Engine.input = savedInput;
    Application.debugMode = savedDebug;
    // The step of 0.5 adds half of 100 and then takes away half of 150, which is why the result is
    // not 100 again.
    EXPECT_FLOAT_EQ(render->alphaNear, 75.0f); // 100 -> 150 -> 75
    EXPECT_TRUE(capture.Contains("AlphaNear = 150.00"));
    EXPECT_TRUE(capture.Contains("AlphaNear = 75.00"));
    // The fade length follows the fade start, so both end at 75 and the fade is over at 150.
    EXPECT_FLOAT_EQ(render->alphaRange, 75.0f);
    EXPECT_FLOAT_EQ(follows->alphaNear, 75.0f);
    EXPECT_FLOAT_EQ(follows->alphaRange, 75.0f);
    EXPECT_EQ(own->alphaNear, 5.0f);
}

TEST_F(WorldRenderTest, FrameConstantsFollowTheCamera) {
    camera.Rotation = Quat::FromAxisAngle({0, 1, 0}, 0.5f);
    camera.Update();
    // The timer has to be set before the call, which passes it to the shader variable checked
    // below.
    render->timer = 2.5f;
    render->SetFrameConstants(camera);
    EXPECT_EQ(render->half[3], -0.5f);
    const Matrix34 rotation = QuatToMatrix34(camera.Rotation);
    // The direction is the third column of the camera's rotation matrix.
    EXPECT_FLOAT_EQ(render->cameraDirection.x, rotation.At(0, 2));
    const ShaderVariable* timer = world->shaderScope.FindVariable(render->timerId);
    float value = 0.0f;
    // The variable holds raw bytes, so the float is copied out of its 4 bytes instead of being
    // read through a cast pointer.
    std::memcpy(&value, timer->Value(), 4);
    EXPECT_EQ(value, 2.5f);
    // The conjugate of a unit quaternion is its inverse, so the expected matrix is the transpose
    // of the inverse camera rotation.
    const Matrix44 expected = Matrix44Transpose(QuatToMatrix44(QuatConjugate(camera.Rotation)));
    EXPECT_FLOAT_EQ(render->invViewRotation.At(0, 2), expected.At(0, 2));
}

} // namespace
