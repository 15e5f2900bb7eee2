/*
 * Keeps one light's settings and derives from them what drawing it needs: camera, shadow matrix,
 * constant block, volume transform and a table of shader variants. UpdateView recomputes the
 * derived values and has to follow a change of the fields, while BuildShaders has to run again
 * when a setting that decides the shader defines changes. For a given viewer, Classify picks how
 * the light's volume is drawn and SelectShaders picks the variants. A copied light starts with an
 * empty table and needs its own BuildShaders.
 */
#include "lighting/lights/FastLight.h"

#include "core/Engine.h"
#include "core/EngineString.h"
#include "core/VarTree.h"
#include "render/ShaderVarSet.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "world/WorldBase.h"
#include "world/WorldGame.h"
#include "world/WorldMessages.h"

#include <cmath>
#include <string>

const RegistryName kxFastLightName("kxFastLight");
const RegistryName kxComputeShadowName("kxComputeShadow");

namespace {

// A variable that is unset or empty counts as 0, so without "ShadowQuality" BuildShaders makes no
// shadow variants and keeps no cached shadow.
std::int32_t ConsoleInt(const char16_t* name) {
    const WString text = ConsoleVariables.GetString(name, u"");
    return text.empty() ? 0 : static_cast<std::int32_t>(ToInt(text));
}

float DistanceSquared(const Vec3& a, const Vec3& b) {
    const Vec3 d = Vec3Sub(a, b);
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

// Signed: negative behind the plane, which Classify takes as outside. With normal (0, 0, 1) and d
// = 10, a point at z = 4 gives -6.
float PlaneDistance(const FrustumPlane& plane, const Vec3& p) {
    return plane.normal.x * p.x + plane.normal.y * p.y + plane.normal.z * p.z - plane.d;
}

} // namespace

kxFastLight::kxFastLight() {
    RegisterHandlers();
}

// The shader pointers are owned, so copying them would make two destructors delete the same
// objects. The level counts stay zero, which makes SelectShaders return its empty leaf until
// BuildShaders has run on the copy.
kxFastLight::kxFastLight(const kxFastLight& other)
    : EngineObject(other), game(other.game), type(other.type), volume(other.volume),
      shaderName(other.shaderName), position(other.position), rotation(other.rotation),
      diffuse(other.diffuse), specular(other.specular), shadowMode(other.shadowMode),
      dynamicShadows(other.dynamicShadows), shadowWidth(other.shadowWidth), shadowHeight(other.shadowHeight),
      positional(other.positional), innerAngle(other.innerAngle), outerAngle(other.outerAngle),
      zNear(other.zNear), zFar(other.zFar), fogIntensity(other.fogIntensity), fogFalloff(other.fogFalloff),
      orthoWidth(other.orthoWidth), orthoHeight(other.orthoHeight), zScale(other.zScale), zBias(other.zBias),
      camera(other.camera), constants(other.constants), worldMatrix(other.worldMatrix),
      lightTransform(other.lightTransform), visibility(other.visibility), on(other.on),
      creationTime(other.creationTime), sceneMinimum(other.sceneMinimum), sceneMaximum(other.sceneMaximum),
      castersDrawn(other.castersDrawn), persistent(other.persistent), fitted(other.fitted) {
    RegisterHandlers();
}

kxFastLight::~kxFastLight() {
    ReleaseShaders();
    delete casterShader;
}

void kxFastLight::RegisterHandlers() {
    using Table = HandlerTable<kxFastLight>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxGameResetName.id, [](kxFastLight& self, void*, std::uint32_t, std::uint32_t) {
            // A game reset removes lights that sit in a scene unless they are marked persistent.
            if (self.persistent == 0 && self.owner != nullptr) {
                self.Release();
            }
        });
    });
}

void kxFastLight::ReleaseShaders() {
    for (auto& quality : shaders) {
        for (auto& specular : quality) {
            for (auto& shadow : specular) {
                for (ShaderLeaf& leaf : shadow) {
                    for (ShaderInstance* shader : leaf) {
                        delete shader;
                    }
                    leaf.clear();
                }
            }
        }
    }
    // Zero counts mark the table as not built; SelectShaders tests for them before it uses them as
    // divisors.
    levelCounts = {0, 0, 0, 0};
}

// Changes settings only. Shaders already loaded stay in the table until the next BuildShaders, and
// the camera's projection follows the positional flag at the next UpdateView.
void kxFastLight::SetType(std::int32_t newType) {
    type = newType;
    switch (newType) {
        case TYPE_NONE:
            volume = VOLUME_NONE;
            positional = 0;
            shaderName = u"kxNull.KXS";
            break;
        case TYPE_DIRECTIONAL:
            volume = VOLUME_FULL_SCREEN;
            positional = 0;
            shaderName = u"kxDirectionalLight.KXS";
            break;
        case TYPE_OMNI:
            volume = VOLUME_SPHERE;
            positional = 1;
            shaderName = u"kxOmniLight.KXS";
            break;
        case TYPE_SPOT:
            volume = VOLUME_CONE;
            positional = 1;
            shaderName = u"kxSpotLight.KXS";
            break;
        default:
            break;
    }
}

bool kxFastLight::IsActive() const {
    // Element 3 of each colour is its intensity; the colour channels themselves are not tested, so
    // a black light with intensity 1 still counts as active.
    return on != 0 && (diffuse[3] > 0.001f || specular[3] > 0.001f || fogIntensity > 0.001f);
}

void kxFastLight::UpdateView() {
    if (positional == 0) {
        camera.flags |= kxCamera::Ortho;
    } else {
        camera.flags &= static_cast<std::uint8_t>(~kxCamera::Ortho);
    }
    camera.OrthoWidth = orthoWidth;
    camera.OrthoHeight = orthoHeight;
    camera.Position = position;
    camera.Rotation = rotation;
    camera.SetFov(outerAngle);
    camera.SetAspect(1.0f);
    // A positional light's camera starts at 0.1 whatever zNear is; zNear still reaches the shader
    // through the constants below.
    camera.SetNear(positional != 0 ? 0.1f : zNear);
    camera.SetFar(zFar);
    camera.Update();

    // Takes clip space to texture space: x from -1..1 to 0..1, and y likewise but flipped, so y =
    // 1 becomes 0 and y = -1 becomes 1. Depth is multiplied by zScale and then lowered by zBias.
    Matrix44 bias = MATRIX44_IDENTITY;
    bias.At(0, 0) = 0.5f;
    bias.At(1, 1) = -0.5f;
    bias.At(2, 2) = zScale;
    bias.At(3, 0) = 0.5f;
    bias.At(3, 1) = 0.5f;
    bias.At(3, 2) = -zBias;
    constants.shadowMatrix =
        Matrix44Transpose(Matrix44Multiply(Matrix44Multiply(camera.View, camera.Projection), bias));

    // Intensity is multiplied in here, so a change to element 3 shows only after the next
    // UpdateView.
    constants.diffuse = {diffuse[0] * diffuse[3], diffuse[1] * diffuse[3], diffuse[2] * diffuse[3]};
    constants.zNear = zNear;
    constants.specular = {specular[0] * specular[3], specular[1] * specular[3], specular[2] * specular[3]};
    // Needs zFar to differ from zNear; the defaults 1 and 1000 give 1 / 999.
    constants.invRange = 1.0f / (zFar - zNear);
    constants.position = position;
    constants.halfInnerAngle = innerAngle * 0.5f;
    const Matrix34 axes = QuatToMatrix34(QuatConjugate(rotation));
    constants.direction = {axes.At(2, 0), axes.At(2, 1), axes.At(2, 2)};
    // Inverse of the half-angle gap between the inner and outer cone, so the two angles must
    // differ. The defaults, 35 and 45 degrees, leave 5 degrees or 0.0873 rad, giving about 11.46.
    constants.coneTerm = 1.0f / ((outerAngle - innerAngle) * 0.5f);
    constants.fogIntensity = fogIntensity;
    constants.fogFalloff = fogFalloff;
    constants.shadowSize[0] = static_cast<float>(shadowWidth);
    constants.shadowSize[1] = static_cast<float>(shadowHeight);
    constants.shadowSize[2] = 1.0f / static_cast<float>(shadowWidth);
    constants.shadowSize[3] = 1.0f / static_cast<float>(shadowHeight);

    // A full-screen light needs no volume mesh, so its matrix and transform keep their earlier
    // values.
    if (volume == VOLUME_SPHERE) {
        lightTransform = {zFar, zFar, zFar, 0.0f};
        worldMatrix = Matrix44Transpose(Matrix::FromRotationPosition(MATRIX34_IDENTITY, position));
    } else if (volume == VOLUME_CONE) {
        // The cone is drawn 1.3 times wider than the light: 45 degrees outer gives a half angle of
        // 29.25 instead of 22.5. Classify widens its camera by the same factor, and the two must
        // stay equal for its inside test to fit the mesh.
        const float spread = outerAngle * 0.5f * 1.3f;
        lightTransform = {spread, spread, zFar, 0.0f};
        // Half a turn about the y axis, which reverses the mesh's x and z axes relative to the
        // light's rotation.
        const Quat halfTurn{0.0f, 1.0f, 0.0f, 0.0f};
        const Quat q = QuatMultiply(rotation, halfTurn);
        worldMatrix =
            Matrix44Transpose(Matrix::FromRotationPosition(QuatToMatrix34(QuatConjugate(q)), position));
    }
}

// Type and creation time stay this light's own. The shader table is not rebuilt either, so a new
// shader name or a changed define takes effect only at the next BuildShaders.
void kxFastLight::CopyParameters(const kxFastLight& other) {
    volume = other.volume;
    shaderName = other.shaderName;
    position = other.position;
    rotation = other.rotation;
    diffuse = other.diffuse;
    specular = other.specular;
    shadowMode = other.shadowMode;
    shadowWidth = other.shadowWidth;
    shadowHeight = other.shadowHeight;
    dynamicShadows = other.dynamicShadows;
    positional = other.positional;
    innerAngle = other.innerAngle;
    outerAngle = other.outerAngle;
    zNear = other.zNear;
    zFar = other.zFar;
    fogIntensity = other.fogIntensity;
    fogFalloff = other.fogFalloff;
    orthoWidth = other.orthoWidth;
    orthoHeight = other.orthoHeight;
    zScale = other.zScale;
    zBias = other.zBias;
    TurnOn();
    UpdateView();
}

std::int32_t kxFastLight::Classify(const kxCamera& viewer) const {
    if (volume == VOLUME_FULL_SCREEN) {
        return 1;
    }
    if (volume != VOLUME_SPHERE && volume != VOLUME_CONE) {
        return 0;
    }
    // Squares are compared to save a root. With zFar = 1000 the light is dropped once the viewer
    // is more than 11000 away.
    const float reach = zFar + 10000.0f;
    if (DistanceSquared(viewer.Position, position) > reach * reach) {
        return 0;
    }
    // Both volumes are tested as a sphere of radius zFar around the light, which is generous for a
    // cone: it may keep a spot light that is out of view.
    for (const FrustumPlane& plane : viewer.Planes) {
        if (PlaneDistance(plane, position) <= -zFar) {
            return 0;
        }
    }
    if (volume == VOLUME_SPHERE) {
        // Inside the sphere, or close enough for the near plane to cut it, the light is drawn full
        // screen. With zFar = 1000 and Near = 10 that holds up to a distance of 1010.
        const float radii = zFar + viewer.Near;
        return DistanceSquared(viewer.Position, position) <= radii * radii ? 1 : 2;
    }
    // Works on a copy, so the light's own camera keeps its field of view.
    kxCamera widened = camera;
    widened.SetFov(camera.Fov * 1.3f);
    widened.Update();
    // Margin for the viewer's near plane: Near = 10 gives about 15.6. Only a viewer at least that
    // far behind one plane of the widened cone counts as outside and gets the cone mesh.
    const float r = std::sqrt(2.0f * viewer.Near * viewer.Near) * 1.1f;
    for (const FrustumPlane& plane : widened.Planes) {
        if (PlaneDistance(plane, viewer.Position) <= -r) {
            return 3;
        }
    }
    return 1;
}

void kxFastLight::BuildShaders(WorldGame* owningGame, ShaderVarSet* parentSet) {
    game = owningGame;
    const std::int32_t shadowQuality = ConsoleInt(u"ShadowQuality");
    auto* device = static_cast<VideoDevice*>(Engine.video);
    // Must come before the counts are set, since it zeroes them.
    ReleaseShaders();
    levelCounts[0] =
        device != nullptr && (device->deviceFlags & VideoDevice::DEVICE_FLOAT16_TARGETS) != 0 ? 2 : 1;
    // A level that is not needed gets count 1 rather than 0, so the modulo in SelectShaders folds
    // a request for index 1 back to the variant that exists.
    levelCounts[1] = specular[3] != 0.0f ? 2 : 1;
    levelCounts[2] = shadowMode != 0 && shadowQuality != 0 ? 2 : 1;
    levelCounts[3] = dynamicShadows != 0 ? 2 : 1;
    for (std::uint32_t q = 0; q < levelCounts[0]; ++q) {
        for (std::uint32_t s = 0; s < levelCounts[1]; ++s) {
            for (std::uint32_t h = 0; h < levelCounts[2]; ++h) {
                for (std::uint32_t c = 0; c < levelCounts[3]; ++c) {
                    VarTree defines;
                    if (q == 1) {
                        defines.Set(u"HQ_POSNORMAL", u"1");
                    }
                    // Diffuse and fog are not table levels: their defines are fixed for the whole
                    // table at build time, so moving either intensity to or from zero calls for a
                    // rebuild.
                    if (diffuse[3] != 0.0f) {
                        defines.Set(u"DIFFUSE", u"1");
                    }
                    if (s == 1) {
                        defines.Set(u"SPECULAR", u"1");
                    }
                    if (fogIntensity != 0.0f) {
                        defines.Set(u"FOGGING", u"1");
                    }
                    if (h == 1) {
                        defines.Set(u"SHADOW", u"1");
                        defines.Set(u"SMOOTHSHADOW", u"1");
                    }
                    if (c == 1) {
                        defines.Set(u"LIGHTTEX", u"1");
                    }
                    // Variants with a shadow or a caster texture are made for one light only, the
                    // others for one to three. With all four levels at 2, that is 4 leaves of up
                    // to 3 and 12 of 1, at most 24 shaders.
                    const int lightCount = h == 1 || c == 1 ? 1 : 3;
                    ShaderLeaf& leaf = shaders[q][s][h][c];
                    for (int k = 1; k <= lightCount && device != nullptr; ++k) {
                        defines.Set(u"LightCount", WidenString(std::to_string(k).c_str()));
                        ShaderInstance* shader = device->LoadShader(shaderName, defines);
                        // Stopping at the first failure keeps a leaf gapless, so entry k - 1 is
                        // the variant for "LightCount" k. A leaf can end up empty, as it does
                        // without a device.
                        if (shader == nullptr) {
                            break;
                        }
                        shader->SetParent(parentSet);
                        // Only the variants for two or more lights are validated; a rejected one
                        // is not in the leaf yet, so it is deleted here.
                        if (k >= 2 && shader->Validate() < 0) {
                            delete shader;
                            break;
                        }
                        leaf.push_back(shader);
                    }
                }
            }
        }
    }
    delete casterShader;
    // Cleared at once, because without a device nothing is loaded and the destructor would
    // otherwise delete the old pointer again.
    casterShader = nullptr;
    if (device != nullptr) {
        casterShader = device->LoadShader(u"kxRealCarShadow.KXS", VarTree());
    }
    if (casterShader != nullptr) {
        casterShader->SetParent(parentSet);
        shadowId = casterShader->AddVariable(u"Shadow", SHADER_VAR_TEXTURE, false, false);
        shadowPosId = casterShader->AddVariable(u"ShadowPos", 1, false, false);
        shadowMatrixId = casterShader->AddVariable(u"ShadowMatrix", 3, false, false);
    }
    UpdateView();
    // Switching shadows off drops the cached map. An existing one is otherwise kept as it is, even
    // if the light has moved since.
    if (shadowMode == 0 || shadowQuality == 0) {
        cachedShadow.reset();
    } else if (cachedShadow == nullptr && game != nullptr && game->currentWorld != nullptr) {
        game->currentWorld->PrepareVisGroups(visibleSet);
        if (shadowMode == 1) {
            BuildCachedShadow();
        }
    }
}

const kxFastLight::ShaderLeaf& kxFastLight::SelectShaders(std::uint32_t quality, std::uint32_t specularIndex,
                                                          std::uint32_t shadowIndex) const {
    // Static, so the returned reference outlives the call. The pointers in a real leaf last only
    // until the next ReleaseShaders.
    static const ShaderLeaf empty;
    for (std::uint32_t count : levelCounts) {
        if (count == 0) {
            return empty;
        }
    }
    const auto casters = static_cast<std::uint32_t>(castersDrawn);
    return shaders[quality % levelCounts[0]][specularIndex % levelCounts[1]][shadowIndex % levelCounts[2]]
                  [casters % levelCounts[3]];
}
