/*
 * Projects a definition's decals onto a car by having the model drawn again for each projector of
 * a chosen decal. Projectors are stored in the car's frame; each is moved into the world, and its
 * matrix, direction and texture go into the variable set just before the caller's draw. The set
 * points at one values object that the next projector overwrites, so draw has to use the values
 * before it returns.
 */
#include "cars/definitions/CarDecalDraw.h"

#include "cars/definitions/CarDefinition.h"
#include "core/EngineString.h"
#include "render/RenderPassContext.h"
#include "render/VideoResource.h"
#include "render/shaders/ShaderInstance.h"

namespace {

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
    // A missing or zero-sized texture counts as 1 wide, which keeps the half-texel division
    // finite.
    const float width = texture != nullptr && texture->GetWidth() > 0.0f ? texture->GetWidth() : 1.0f;
    const float height = texture != nullptr && texture->GetHeight() > 0.0f ? texture->GetHeight() : 1.0f;
    Matrix44 b = MATRIX44_IDENTITY;
    b.At(0, 0) = 0.5f;
    b.At(1, 1) = -0.5f;
    // With row vectors this row is the translation and scales with w, so it survives the
    // perspective divide: clip x -1 and 1 land on 0 and 1, plus 0.5 / 256 for a width of 256.
    b.At(3, 0) = 0.5f + 0.5f / width;
    b.At(3, 1) = 0.5f + 0.5f / height;
    return b;
}

} // namespace

std::uint32_t CompatibleDecalTechnique() {
    static const std::uint32_t id = CrcOfWideString(u"Compatible");
    return id;
}

void DrawCarDecals(const CarDefinition& definition, const Matrix44& world, const RenderPassContext& context,
                   ShaderVarSet& set, const DecalShaderVariables& ids, DecalShaderValues& values,
                   const std::function<const CarDecalVariation*(std::size_t, const CarDecal&)>& choose,
                   const std::function<void(const kxCamera&, const CarDecalVariation&)>& draw) {
    const Quat toCar = QuatConjugate(MatrixToQuat(RotationOf(world)));
    for (std::size_t i = 0; i < definition.Decals.size(); ++i) {
        const CarDecal& decal = definition.Decals[i];
        const CarDecalVariation* variation = choose(i, decal);
        ShaderInstance* shader = variation != nullptr ? variation->Shader.get() : nullptr;
        if (shader == nullptr || (shader->GetPassMask(context.techniqueKey) & context.passBit) == 0) {
            continue;
        }
        VideoResource* texture = variation->Texture.get();
        for (const std::shared_ptr<kxCamera>& projector : decal.Projectors) {
            // The projector belongs to the definition, which other cars share, so only a copy is
            // moved.
            kxCamera carried = *projector;
            carried.Position = Matrix44TransformCoord(world, projector->Position);
            // A camera's rotation turns world into view, hence the conjugate of the car's rotation
            // here and another conjugate below to get the facing back in world space.
            carried.Rotation = QuatMultiply(toCar, projector->Rotation);
            carried.Update();
            values.matrix =
                Matrix44Transpose(Matrix44Multiply(carried.ViewProjection, TextureSpace(texture)));
            const Matrix34 facing = QuatToMatrix34(QuatConjugate(carried.Rotation));
            values.direction = {facing.At(2, 0), facing.At(2, 1), facing.At(2, 2)};
            if (shader->parent != &set) {
                shader->SetParent(&set);
            }
            set.SetMatrix(ids.matrix, &values.matrix);
            set.SetData(ids.direction, &values.direction, sizeof values.direction);
            set.SetPointer(ids.texture, texture);
            draw(carried, *variation);
        }
    }
}
