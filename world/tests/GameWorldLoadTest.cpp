// The drawn world's load steps on the null device: the road graph with its decoroutes, the stream
// sets, the materials and the meshes, their fractions, and bad counts, types, offsets, indices and
// ranges taking the rejection path.

#include "core/tests/LogCapture.h"
#include "world/objects/DecoObject.h"
#include "world/tests/GameWorldFile.h"
#include "world/tests/GameWorldFixture.h"
#include "world/tests/WorldFixtures.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

using Step = float (WorldBase::*)(std::int32_t&);
// Kept in load order, because the steps share the world's reader and each goes on where the one
// before stopped. Tests index the fractions by this order: 3 is the stream sets, 4 the materials.
constexpr Step STEPS[] = {&WorldBase::OpenWorldFile,      &WorldBase::LoadCollision,
                          &WorldBase::LoadRoadGraph,      &WorldBase::LoadStreamSets,
                          &WorldBase::LoadMaterials,      &WorldBase::LoadWorldMeshes,
                          &WorldBase::LoadPlacedEntities, &WorldBase::LoadMarkersAndLights};

class GameWorldLoadTest : public GameWorldFixture {
protected:
    // Runs the eight steps; the fractions each step returned, in order.
    std::vector<std::vector<float>> Load(const std::string& bytes) {
        folder.Write("Maps/World.KXW", bytes);
        std::vector<std::vector<float>> fractions;
        for (Step step : STEPS) {
            // A step keeps its place in this number between calls, so each step must begin with a
            // fresh zero.
            std::int32_t subStep = 0;
            auto& returned = fractions.emplace_back();
            // The cap ends a step that does not reach 1, so such a step shows up as a wrong
            // fraction and not as a hung test.
            for (int call = 0; call < 200; ++call) {
                returned.push_back((world->*step)(subStep));
                if (returned.back() >= 1.0f) {
                    break;
                }
            }
        }
        return fractions;
    }
    std::vector<kxDecoObject*> Decos() const {
        std::vector<kxDecoObject*> found;
        for (const auto& [id, object] : game->scene->idMap) {
            if (auto* deco = dynamic_cast<kxDecoObject*>(object)) {
                found.push_back(deco);
            }
        }
        return found;
    }
    WorldFixture fixture;
};

TEST_F(GameWorldLoadTest, StepsReportTheirFractions) {
    struct Case {
        std::size_t materials;
        std::size_t streamSets;
        std::vector<float> materialFractions;
        std::vector<float> streamFractions;
    };
    // The material fractions fit 0.9 * (done + 1) / count after each batch of ten: 0.9 * 11 / 20 =
    // 0.495 and 0.9 * 21 / 20 = 0.945, while ten materials give 0.9 * 11 / 10 = 0.99. The stream
    // sets take one call each beside two more, so none, one and two sets need two, three and four
    // calls.
    const Case cases[] = {
        {20, 1, {0.0f, 0.495f, 0.945f, 1.0f}, {0.2f, 0.2f, 1.0f}},
        {10, 2, {0.0f, 0.99f, 1.0f}, {0.2f, 0.2f, 0.55f, 1.0f}},
        {0, 0, {0.0f, 1.0f}, {0.2f, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.materials);
        WorldSections sections;
        sections.materials.assign(c.materials, MaterialRecord{});
        sections.streamSets.assign(c.streamSets, StreamSetRecord{});
        // With no sets or materials, index 0 would be out of range and reject the file, so the
        // part then carries the "none" values and the mesh still loads.
        sections.meshes = {
            {PartRecord{c.streamSets > 0 ? 0u : NO_STREAM_SET, c.materials > 0 ? 0u : NO_MATERIAL}}};
        const auto fractions = Load(WorldBytes(fixture, sections));
        ASSERT_EQ(fractions[4].size(), c.materialFractions.size());
        for (std::size_t i = 0; i < c.materialFractions.size(); ++i) {
            EXPECT_FLOAT_EQ(fractions[4][i], c.materialFractions[i]) << i;
        }
        ASSERT_EQ(fractions[3].size(), c.streamFractions.size());
        for (std::size_t i = 0; i < c.streamFractions.size(); ++i) {
            EXPECT_FLOAT_EQ(fractions[3][i], c.streamFractions[i]) << i;
        }
        // The same world loads all three files in turn, so exact counts also show that a load
        // replaces the earlier materials and meshes and does not add to them.
        EXPECT_EQ(render->materials.size(), c.materials);
        EXPECT_EQ(world->visibleSet.groups.count, c.materials);
        EXPECT_EQ(CurrentVisibleSet, &world->visibleSet);
        EXPECT_EQ(render->meshes.size(), 1u);
        EXPECT_EQ(render->meshes[0].value, 42u);
    }
}

TEST_F(GameWorldLoadTest, MaterialsGetBothShadersTheirTexturesAndParameters) {
    WorldSections sections;
    // Kind 1 is read as a texture name, and its outer spaces must be gone after the load. Kind 0
    // is a block of bytes, here one of four and one of none.
    sections.materials[0].parameters = {{"Tex", 1, " Road.KXT "}, {"Tint", 0, "abcd"}, {"Empty", 0, ""}};
    // The second part names no material on purpose: it must load with a null shader and not reject
    // the file.
    sections.meshes = {{PartRecord{}, PartRecord{0, NO_MATERIAL}}};
    Load(WorldBytes(fixture, sections));
    ASSERT_EQ(render->materials.size(), 1u);
    WorldMaterial& material = render->materials[0];
    EXPECT_EQ(material.textureNames, (std::vector<WString>{u"Road.KXT"}));
    EXPECT_EQ(material.textures.size(), 2u);
    ASSERT_NE(material.shader, nullptr);
    ASSERT_NE(material.instancedShader, nullptr);
    EXPECT_EQ(material.shader->parent, &world->shaderScope);
    EXPECT_EQ(material.shader->GetStyleHash(), kxWorldRender::DefaultTechnique);
    const ShaderVariable* tint = material.shader->FindVariable(ShaderVarSet::GetVariableId(u"Tint"));
    ASSERT_NE(tint, nullptr);
    EXPECT_EQ(tint->size, 4u);
    const ShaderVariable* empty =
        material.instancedShader->FindVariable(ShaderVarSet::GetVariableId(u"Empty"));
    ASSERT_NE(empty, nullptr);
    // An empty block still makes a variable, with a null pointer and size 0, so a lookup by name
    // finds it.
    EXPECT_EQ(empty->pointer, nullptr);
    EXPECT_EQ(empty->size, 0u);
    // The fade distance belongs to the plain shader alone; the instanced one must not have it.
    EXPECT_NE(material.shader->variables.count(ShaderVarSet::GetVariableId(u"AlphaNear")), 0u);
    EXPECT_EQ(material.instancedShader->variables.count(ShaderVarSet::GetVariableId(u"AlphaNear")), 0u);
    ASSERT_EQ(render->meshes[0].parts.size(), 2u);
    EXPECT_EQ(render->meshes[0].parts[0].shader, material.shader.get());
    EXPECT_EQ(render->meshes[0].parts[1].material, NO_MATERIAL);
    EXPECT_EQ(render->meshes[0].parts[1].shader, nullptr);
    EXPECT_EQ(world->visibleSet.groups.data[0].instancedShader, material.instancedShader.get());
}

TEST_F(GameWorldLoadTest, IndexWidthFollowsTheLargestVertexCount) {
    WorldSections sections;
    StreamSetRecord large;
    large.elements = {Element{0, 0, 0, 0}};
    large.stride = 4;
    // With 65537 vertices the last index is 65536, one more than 16 bits can hold. The stride of 4
    // keeps the buffer to 262148 bytes.
    large.vertexCounts = {65537};
    large.indices = {0, 65536, 1};
    sections.streamSets = {StreamSetRecord{}, large};
    Load(WorldBytes(fixture, sections));
    ASSERT_EQ(render->streamSets.size(), 2u);
    ASSERT_NE(render->streamSets[1].indexBuffer, nullptr);
    // The small set keeps its 16-bit indices beside the large one, so the width is chosen for each
    // set by itself.
    EXPECT_TRUE(render->streamSets[0].indexBuffer->Is16Bit());
    EXPECT_FALSE(render->streamSets[1].indexBuffer->Is16Bit());
    EXPECT_NE(render->streamSets[1].instancedFormat, nullptr);
    EXPECT_EQ(render->streamSets[1].vertexBuffers[0]->name, u"World");
}

TEST_F(GameWorldLoadTest, DecoroutesTooShortBrokenOrPastTheNetAreDropped) {
    // 10001 nodes make 10000 the last good index. The first route uses it and stays, the second
    // has just two nodes and is too short, the third names node 10001 and is broken, and the
    // fourth stays, which leaves two objects.
    fixture.connections.assign(10001, WorldConnectionNodeRecord{});
    fixture.routes = {{2, {0, 10000, 1}}, {0, {0, 1}}, {0, {0, 10001, 1}}, {1, {0, 1, 2, 3}}};
    LogCapture capture;
    Load(WorldBytes(fixture, WorldSections{}));
    const auto decos = Decos();
    ASSERT_EQ(decos.size(), 2u);
    EXPECT_EQ(decos[0]->route, (std::vector<std::uint32_t>{0, 10000, 1}));
    EXPECT_TRUE(capture.Contains("Models\\C.KXM"));
    EXPECT_TRUE(capture.Contains("Too short decoroute detected"));
    EXPECT_TRUE(capture.Contains("Broken decoroute detected"));
    const auto& statics = world->racingScene->StaticOccludees;
    EXPECT_NE(std::find(statics.begin(), statics.end(), decos[0]), statics.end());

    fixture.connections.resize(2);
    fixture.routes = {{0, {0, 1, 5}}};
    // A second capture, so that the "Broken" line of the first load cannot satisfy the check
    // below.
    LogCapture past;
    Load(WorldBytes(fixture, WorldSections{}));
    EXPECT_TRUE(past.Contains("Broken decoroute detected"));
}

TEST_F(GameWorldLoadTest, BadSectionsRejectTheFileAndLoadingGoesOn) {
    struct Case {
        const char* what;
        std::function<void(WorldSections&)> spoil;
    };
    const Case cases[] = {
        {"element type", [](WorldSections& s) { s.streamSets[0].elements[0].type = 40; }},
        {"offset past the stride", [](WorldSections& s) { s.streamSets[0].elements[0].offset = 4; }},
        {"stream past the buffers", [](WorldSections& s) { s.streamSets[0].elements[0].stream = 1; }},
        {"index past the vertices",
         [](WorldSections& s) {
             // Three vertices allow indices 0 to 2, so 3 is the first bad one.
             s.streamSets[0].indices = {0, 1, 3};
         }},
        {"index past the smaller buffer",
         [](WorldSections& s) {
             // The second element reads stream 1, whose buffer holds two vertices. Index 2 fits
             // the first buffer but not this one, so the smaller count has to set the limit.
             s.streamSets[0].elements.push_back({1, 0, 2, 0});
             s.streamSets[0].vertexCounts = {3, 2};
         }},
        {"material index", [](WorldSections& s) { s.meshes[0][0].material = 1; }},
        {"stream-set index", [](WorldSections& s) { s.meshes[0][0].streamSet = 1; }},
        {"vertex range", [](WorldSections& s) { s.meshes[0][0].vertexRange[1] = 4; }},
        {"index range", [](WorldSections& s) { s.meshes[0][0].indexRange[0] = 1; }},
        {"material length",
         [](WorldSections& s) {
             // A valid three-byte parameter; the file's bytes are spoiled further down, as the
             // writer can only write a true length.
             s.materials[0].parameters = {{"X", 0, std::string(3, 'x')}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorldSections sections;
        c.spoil(sections);
        std::string bytes = WorldBytes(fixture, sections);
        if (std::string(c.what) == "material length") {
            // The byte count claims more than the file holds.
            const std::string marker = std::string("\x01\x00\x00\x00X\x00\x00\x00\x00", 9);
            // The marker is nine bytes: the name's length 1, the letter X and kind 0. The byte
            // count therefore starts at offset 9 and the value at offset 13.
            const std::size_t at = bytes.rfind(marker);
            ASSERT_NE(at, std::string::npos);
            // The low two bytes turn the count 3 into 0x7F7F, which is 32639, while the cut at
            // offset 14 leaves a single byte of value.
            bytes[at + 9] = '\x7F';
            bytes[at + 10] = '\x7F';
            bytes.resize(at + 14);
        }
        LogCapture capture;
        const auto fractions = Load(bytes);
        EXPECT_TRUE(capture.Contains("is not a valid world"));
        EXPECT_EQ(world->reader, nullptr);
        for (const auto& step : fractions) {
            // Rejection must not stall the loading: the later steps have no reader and still have
            // to report that they are done.
            EXPECT_GE(step.back(), 1.0f);
        }
        EXPECT_EQ(CurrentVisibleSet, &world->visibleSet);
    }
}

TEST_F(GameWorldLoadTest, WithoutAFileTheStepsReadNothingAndTheGroupsAreReady) {
    LogCapture capture;
    const auto fractions = Load("KX");
    // Starts at the road graph: with no reader, that step and those after it finish in their first
    // call.
    for (std::size_t i = 2; i < fractions.size(); ++i) {
        EXPECT_EQ(fractions[i], (std::vector<float>{1.0f})) << i;
    }
    EXPECT_TRUE(render->streamSets.empty());
    EXPECT_EQ(CurrentVisibleSet, &world->visibleSet);
    // The set is bound to its game although no material was read, so a frame can use it after a
    // failed load.
    EXPECT_EQ(world->visibleSet.game, game.get());
}

} // namespace
