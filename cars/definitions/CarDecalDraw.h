#pragma once
// The decals of a car definition projected onto a car model: each decal part's projectors, given in the
// car's frame, carried by the car's world matrix, and the decal shader's values set through a variable
// set before the caller draws. The racing car and the cars on show draw their decals through it.

#include "core/Math.h"
#include "render/Camera.h"
#include "render/ShaderVarSet.h"

#include <cstddef>
#include <cstdint>
#include <functional>

struct CarDecal;
struct CarDecalVariation;
struct CarDefinition;
struct RenderPassContext;

// The ids of "DecalMatrix", "DecalDir" and "DecalTexture" in the set the decal shaders read.
struct DecalShaderVariables {
    std::uint32_t matrix = NO_VARIABLE_ID;
    std::uint32_t direction = NO_VARIABLE_ID;
    std::uint32_t texture = NO_VARIABLE_ID;
};

// What the decal variables point at: it must outlive the draws that read them.
struct DecalShaderValues {
    Matrix44 matrix = MATRIX44_IDENTITY;
    Vec3 direction;
};

// The technique id of "Compatible": a car model drawn again under a decal shader with it projects the
// decal onto the car.
std::uint32_t CompatibleDecalTechnique();

// For each decal part i of the definition whose chosen variation (choose(i, part); null for none) has a
// shader drawing in the context's pass, for each projector of the part: the projector carried with the
// car; "DecalMatrix" (its view, projection and texture space, transposed), "DecalDir" (the way it
// faces) and "DecalTexture" set in `set`, which becomes the shader's parent; then draw(carried,
// variation).
void DrawCarDecals(const CarDefinition& definition, const Matrix44& world, const RenderPassContext& context,
                   ShaderVarSet& set, const DecalShaderVariables& ids, DecalShaderValues& values,
                   const std::function<const CarDecalVariation*(std::size_t, const CarDecal&)>& choose,
                   const std::function<void(const kxCamera&, const CarDecalVariation&)>& draw);
