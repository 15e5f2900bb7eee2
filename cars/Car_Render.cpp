// Drawing the car.

#include "cars/Car.h"
#include "cars/CarDataCodec.h"
#include "cars/definitions/CarDecalDraw.h"
#include "cars/definitions/CarDefinition.h"
#include "core/Engine.h"
#include "core/Format.h"
#include "core/VarTree.h"
#include "game/GameContext.h"
#include "game/GameMLP.h"
#include "render/Camera.h"
#include "render/Model.h"
#include "render/RenderPassContext.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "world/physics/PhysicsGeom.h"
#include "world/render/RenderUtils.h"

#include <cstring>

namespace {

// At or below this share of maxHitpoints OnRender picks the second chassis model: with a maximum
// of 1000 the switch comes at 750.
constexpr float DAMAGED_SHARE = 0.75f;
// Word 47 + i of the control block chooses the variation of decal i.
constexpr std::size_t DECAL_CHOICE_WORD = 47;
// Counts whole 4-byte words, so a word index below it can be read without running past the end of
// the block.
constexpr std::size_t CONTROL_BLOCK_WORDS = sizeof(ControlBlock) / 4;

// The values the decal shader reads through the game's set; they must outlive the draws that read them.
thread_local DecalShaderValues decalValues;
thread_local Matrix44 decalVolumeWorld;

// Reads a console variable as a whole number with 0 as the fallback, so a switch tested through it
// stays off until it is set.
std::int32_t IntVar(const char16_t* name) {
    return ToInt(ConsoleVariables.GetString(name, u"0"));
}

// The variation decal i of the definition shows: the choice word taken modulo the count, read unsigned
// (a peer may send any word); a word past the block chooses 0. Null for a decal without variations.
const CarDecalVariation* ChosenVariation(const CarDecal& decal, std::size_t i, const ControlBlock& block) {
    if (decal.Variations.empty()) {
        return nullptr;
    }
    std::uint32_t choice = 0;
    const std::size_t word = DECAL_CHOICE_WORD + i;
    if (word < CONTROL_BLOCK_WORDS) {
        // The byte copy reads the word whatever the block's members are at that offset, without
        // aliasing or alignment trouble.
        std::memcpy(&choice, reinterpret_cast<const std::uint8_t*>(&block) + 4 * word, sizeof choice);
    }
    // The remainder stays inside the list whatever the word holds: 7 with three variations gives
    // 1, and 0xFFFFFFFF with four gives 3.
    return &decal.Variations[choice % decal.Variations.size()];
}

} // namespace

// Sorts the model's nodes into kinds by the start of their names, once per instance: nodeKindsSet
// makes later calls return at once. OnRender relies on the wheel kinds to find the nodes it has to
// place.
void kxCar::SetNodeKinds(ModelInstance& chassis) {
    if (chassis.nodeKindsSet != 0) {
        return;
    }
    chassis.nodeKindsSet = 1;
    WString wheelNames[NODE_WHEEL_4];
    // NODE_WHEEL_4 doubles as the number of wheels, which holds only while the wheel kinds are
    // consecutive and start at 1.
    for (std::uint32_t w = 0; w < NODE_WHEEL_4; ++w) {
        wheelNames[w] = Format("WHEEL_%d", static_cast<std::int32_t>(w + 1));
    }
    for (std::uint32_t i = 0; i < chassis.nodes.count; ++i) {
        ModelNode& node = chassis.nodes.data[i];
        node.kind = 0;
        for (std::uint32_t w = 0; w < NODE_WHEEL_4; ++w) {
            if (StartsWithNoCase(node.name, wheelNames[w])) {
                node.kind = NODE_WHEEL_1 + w;
            }
        }
        // The door test has to come first, because a DAMAGE_DOOR name also begins with DAMAGE_ and
        // would otherwise become an ordinary damage part.
        if (StartsWithNoCase(node.name, u"DAMAGE_DOOR")) {
            node.kind = NODE_DOOR;
        } else if (StartsWithNoCase(node.name, u"DAMAGE_")) {
            node.kind = NODE_DAMAGE_PART;
        }
    }
}

// Hands DrawCarDecals two callbacks: one picks the variation from the control block, the other
// draws it. With LightingQuality at 0 the chassis itself is drawn again with the decal's shader;
// otherwise a box filling the projector's volume is drawn instead.
void kxCar::DrawDecals(Model& chosen, RenderPassContext& context) {
    VideoDevice* device = dynamic_cast<VideoDevice*>(Engine.video);
    ShaderVarSet* gameVars = game != nullptr ? game->RenderVariables() : nullptr;
    if (device == nullptr || gameVars == nullptr) {
        return;
    }
    const std::uint32_t pass = static_cast<std::uint32_t>(context.pass);
    const bool deferred = IntVar(u"LightingQuality") != 0;
    Matrix44 r;
    GetRenderMatrix(r, true, true);
    const std::uint32_t worldVar = ShaderVarSet::GetVariableId(u"World");
    const auto choose = [this](std::size_t i, const CarDecal& decal) {
        return ChosenVariation(decal, i, control);
    };
    const auto draw = [&](const kxCamera& camera, const CarDecalVariation& variation) {
        if (!deferred) {
            chosen.DrawPass(r, pass, CompatibleDecalTechnique(), variation.Shader.get());
            return;
        }
        kxRenderUtils* utils = CurrentRenderUtils;
        if (utils == nullptr || utils->boxVertices == nullptr) {
            return;
        }
        // The unit box scaled to the projector's volume, in front of it, into the world.
        Matrix44 volume = MATRIX44_IDENTITY;
        volume.At(0, 0) = camera.OrthoWidth * 0.5f;
        volume.At(1, 1) = camera.OrthoHeight * 0.5f;
        // Scale and shift are both half of Far, so the volume starts at the projector: with Far =
        // 10 a box z of -1 lands at 0 and a z of 1 at 10.
        volume.At(2, 2) = camera.Far * 0.5f;
        volume.At(3, 2) = camera.Far * 0.5f;
        // Row vectors are used, so the box is first sized in the projector's space and then
        // carried into the world by the inverse of its view. The result is kept outside the lambda
        // because PushMatrix receives its address.
        decalVolumeWorld = Matrix44Transpose(Matrix44Multiply(volume, InvertRigidTransform(camera.View)));
        gameVars->PushMatrix(worldVar, &decalVolumeWorld);
        device->SetStreamSource(0, utils->boxVertices.get());
        device->SetIndexBuffer(utils->boxIndices.get());
        device->SetVertexFormat(utils->boxFormat.get());
        device->SetShader(variation.Shader.get(), pass, context.techniqueKey);
        device->DrawIndexed({static_cast<std::int32_t>(utils->boxIndexRange[0]),
                             static_cast<std::int32_t>(utils->boxIndexRange[1])},
                            {static_cast<std::int32_t>(utils->boxVertexRange[0]),
                             static_cast<std::int32_t>(utils->boxVertexRange[1])},
                            PRIMITIVE_TRIANGLE_LIST);
        // Balances the push above, so that later draws find the World value that was there before
        // the box.
        gameVars->PopValue(worldVar);
    };
    DrawCarDecals(*definition, r, context, *gameVars, {decalMatrixVar, decalDirVar, decalTextureVar},
                  decalValues, choose, draw);
}

void kxCar::OnRender(RenderPassContext& context) {
    // 0 leaves out nothing.
    if ((context.excludedEntity != 0 && context.excludedEntity == id) || chassisModels.empty()) {
        return;
    }
    // With a single model this is 0, so a damaged car keeps using the intact one instead of
    // indexing past the end.
    const std::size_t damaged = std::min<std::size_t>(1, chassisModels.size() - 1);
    Model* chosen = chassisModels[hitpoints <= DAMAGED_SHARE * maxHitpoints ? damaged : 0].get();
    if (chosen == nullptr) {
        return;
    }
    // Decals come before the pass mask test, so a chassis without geometry of its own in this pass
    // still gets them.
    if (game != nullptr && context.pass == game->decalPass && IntVar(u"CarDecals") != 0) {
        DrawDecals(*chosen, context);
    }
    const std::uint32_t pass = static_cast<std::uint32_t>(context.pass);
    if ((chosen->GetPassMask(context.techniqueKey) & context.passBit) == 0) {
        return;
    }
    SetNodeKinds(*chosen);
    // Swapping between the intact and the damaged model changes the pointer; the damage objects
    // are then rebuilt for the new one, and not again while it stays chosen.
    if (chosen != model) {
        RebuildDamageObjects(chosen);
        model = chosen;
    }

    Matrix44 r;
    GetRenderMatrix(r, true, true);
    for (std::uint32_t i = 0; i < chosen->nodes.count; ++i) {
        ModelNode& node = chosen->nodes.data[i];
        if (node.kind < NODE_WHEEL_1 || node.kind > NODE_WHEEL_4) {
            continue;
        }
        Matrix44 wheel;
        // The kind less NODE_WHEEL_1 is the wheel's index, 0 to 3. The node's pose is rewritten
        // before the draws below, which would otherwise show the wheels where an earlier frame
        // left them.
        GetWheelMatrix(wheel, nullptr, static_cast<int>(node.kind - NODE_WHEEL_1), true);
        node.position = {wheel.At(3, 0), wheel.At(3, 1), wheel.At(3, 2)};
        node.rotation = MatrixToQuat(wheel);
    }

    if (auto* device = dynamic_cast<VideoDevice*>(Engine.video)) {
        float bounds[6] = {};
        chassisGeom->GetBounds(bounds);
        // The pass and the chassis bounds are put on the device before DrawPass, so they describe
        // this car while it is drawn.
        device->CurrentPass = context.pass;
        device->CurrentBounds = {{bounds[0], bounds[1], bounds[2]}, {bounds[3], bounds[4], bounds[5]}};
    }
    chosen->DrawPass(r, pass, context.techniqueKey, nullptr);
    if (IntVar(u"DoubleRender") != 0) {
        chosen->DrawPass(r, pass, context.techniqueKey, nullptr);
    }
    const kxGameContext* gameContext = game != nullptr ? game->context : nullptr;
    // On a pure client ShowLatency draws the chassis once more at the pose in lastCarData, so the
    // gap between the two images shows how far the car is from that record. A record that does not
    // unpack draws nothing.
    if (gameContext != nullptr && gameContext->IsClientOnly() && IntVar(u"ShowLatency") != 0) {
        CarDataState state;
        if (UnpackCarData(lastCarData, state)) {
            const Matrix44 last =
                Matrix::FromRotationPosition(QuatToMatrix34(state.rotation), state.position);
            chosen->DrawPass(last, pass, context.techniqueKey, nullptr);
        }
    }
}
