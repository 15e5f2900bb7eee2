// Drawing the car.

#include "cars/Car.h"
#include "cars/CarDataCodec.h"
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

constexpr float DAMAGED_SHARE = 0.75f;
// Word 47 + i of the control block chooses the variation of decal i.
constexpr std::size_t DECAL_CHOICE_WORD = 47;
constexpr std::size_t CONTROL_BLOCK_WORDS = sizeof(ControlBlock) / 4;

// The values the decal shader reads through the game's set; they must outlive the draws that read them.
thread_local Matrix44 decalMatrixValue;
thread_local Vec3 decalDirValue;
thread_local Matrix44 decalVolumeWorld;

std::int32_t IntVar(const char16_t* name) {
    return ToInt(ConsoleVariables.GetString(name, u"0"));
}

std::uint32_t CompatibleTechnique() {
    static const std::uint32_t id = CrcOfWideString(u"Compatible");
    return id;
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
        std::memcpy(&choice, reinterpret_cast<const std::uint8_t*>(&block) + 4 * word, sizeof choice);
    }
    return &decal.Variations[choice % decal.Variations.size()];
}

Matrix34 RotationOf(const Matrix44& m) {
    Matrix34 r;
    for (int row = 0; row < 3; ++row) {
        for (int c = 0; c < 3; ++c) {
            r.At(row, c) = m.At(row, c);
        }
    }
    return r;
}

// Rows (0.5, 0, 0, 0), (0, -0.5, 0, 0), (0, 0, 1, 0) and the half-texel offset.
Matrix44 TextureSpace(const VideoResource* texture) {
    const float width = texture != nullptr && texture->GetWidth() > 0.0f ? texture->GetWidth() : 1.0f;
    const float height = texture != nullptr && texture->GetHeight() > 0.0f ? texture->GetHeight() : 1.0f;
    Matrix44 b = MATRIX44_IDENTITY;
    b.At(0, 0) = 0.5f;
    b.At(1, 1) = -0.5f;
    b.At(3, 0) = 0.5f + 0.5f / width;
    b.At(3, 1) = 0.5f + 0.5f / height;
    return b;
}

} // namespace

void kxCar::SetNodeKinds(ModelInstance& chassis) {
    if (chassis.nodeKindsSet != 0) {
        return;
    }
    chassis.nodeKindsSet = 1;
    WString wheelNames[NODE_WHEEL_4];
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
        if (StartsWithNoCase(node.name, u"DAMAGE_DOOR")) {
            node.kind = NODE_DOOR;
        } else if (StartsWithNoCase(node.name, u"DAMAGE_")) {
            node.kind = NODE_DAMAGE_PART;
        }
    }
}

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
    const Quat toCar = QuatConjugate(MatrixToQuat(RotationOf(r)));
    const std::uint32_t worldVar = ShaderVarSet::GetVariableId(u"World");
    for (std::size_t i = 0; i < definition->Decals.size(); ++i) {
        const CarDecal& decal = definition->Decals[i];
        const CarDecalVariation* variation = ChosenVariation(decal, i, control);
        ShaderInstance* shader = variation != nullptr ? variation->Shader.get() : nullptr;
        if (shader == nullptr || (shader->GetPassMask(context.techniqueKey) & context.passBit) == 0) {
            continue;
        }
        VideoResource* texture = variation->Texture.get();
        for (const std::shared_ptr<kxCamera>& projector : decal.Projectors) {
            // The projector is given in the car's frame: carried into the world by the body.
            kxCamera camera = *projector;
            camera.Position = Matrix44TransformCoord(r, projector->Position);
            camera.Rotation = QuatMultiply(toCar, projector->Rotation);
            camera.Update();

            decalMatrixValue =
                Matrix44Transpose(Matrix44Multiply(camera.ViewProjection, TextureSpace(texture)));
            const Matrix34 facing = QuatToMatrix34(QuatConjugate(camera.Rotation));
            decalDirValue = {facing.At(2, 0), facing.At(2, 1), facing.At(2, 2)};
            if (shader->parent != gameVars) {
                shader->SetParent(gameVars);
            }
            gameVars->SetMatrix(decalMatrixVar, &decalMatrixValue);
            gameVars->SetData(decalDirVar, &decalDirValue, sizeof decalDirValue);
            gameVars->SetPointer(decalTextureVar, texture);

            if (deferred) {
                kxRenderUtils* utils = CurrentRenderUtils;
                if (utils == nullptr || utils->boxVertices == nullptr) {
                    continue;
                }
                // The unit box scaled to the projector's volume, in front of it, into the world.
                Matrix44 volume = MATRIX44_IDENTITY;
                volume.At(0, 0) = camera.OrthoWidth * 0.5f;
                volume.At(1, 1) = camera.OrthoHeight * 0.5f;
                volume.At(2, 2) = camera.Far * 0.5f;
                volume.At(3, 2) = camera.Far * 0.5f;
                decalVolumeWorld =
                    Matrix44Transpose(Matrix44Multiply(volume, InvertRigidTransform(camera.View)));
                gameVars->PushMatrix(worldVar, &decalVolumeWorld);
                device->SetStreamSource(0, utils->boxVertices.get());
                device->SetIndexBuffer(utils->boxIndices.get());
                device->SetVertexFormat(utils->boxFormat.get());
                device->SetShader(shader, pass, context.techniqueKey);
                device->DrawIndexed({static_cast<std::int32_t>(utils->boxIndexRange[0]),
                                     static_cast<std::int32_t>(utils->boxIndexRange[1])},
                                    {static_cast<std::int32_t>(utils->boxVertexRange[0]),
                                     static_cast<std::int32_t>(utils->boxVertexRange[1])},
                                    PRIMITIVE_TRIANGLE_LIST);
                gameVars->PopValue(worldVar);
            } else {
                chosen.DrawPass(r, pass, CompatibleTechnique(), shader);
            }
        }
    }
}

void kxCar::OnRender(RenderPassContext& context) {
    // 0 leaves out nothing.
    if ((context.excludedEntity != 0 && context.excludedEntity == id) || chassisModels.empty()) {
        return;
    }
    const std::size_t damaged = std::min<std::size_t>(1, chassisModels.size() - 1);
    Model* chosen = chassisModels[hitpoints <= DAMAGED_SHARE * maxHitpoints ? damaged : 0].get();
    if (chosen == nullptr) {
        return;
    }
    if (game != nullptr && context.pass == game->decalPass && IntVar(u"CarDecals") != 0) {
        DrawDecals(*chosen, context);
    }
    const std::uint32_t pass = static_cast<std::uint32_t>(context.pass);
    if ((chosen->GetPassMask(context.techniqueKey) & context.passBit) == 0) {
        return;
    }
    SetNodeKinds(*chosen);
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
        GetWheelMatrix(wheel, nullptr, static_cast<int>(node.kind - NODE_WHEEL_1), true);
        node.position = {wheel.At(3, 0), wheel.At(3, 1), wheel.At(3, 2)};
        node.rotation = MatrixToQuat(wheel);
    }

    if (auto* device = dynamic_cast<VideoDevice*>(Engine.video)) {
        float bounds[6] = {};
        chassisGeom->GetBounds(bounds);
        device->CurrentPass = context.pass;
        device->CurrentBounds = {{bounds[0], bounds[1], bounds[2]}, {bounds[3], bounds[4], bounds[5]}};
    }
    chosen->DrawPass(r, pass, context.techniqueKey, nullptr);
    if (IntVar(u"DoubleRender") != 0) {
        chosen->DrawPass(r, pass, context.techniqueKey, nullptr);
    }
    const kxGameContext* gameContext = game != nullptr ? game->context : nullptr;
    if (gameContext != nullptr && gameContext->IsClientOnly() && IntVar(u"ShowLatency") != 0) {
        CarDataState state;
        if (UnpackCarData(lastCarData, state)) {
            const Matrix44 last =
                Matrix::FromRotationPosition(QuatToMatrix34(state.rotation), state.position);
            chosen->DrawPass(last, pass, context.techniqueKey, nullptr);
        }
    }
}
