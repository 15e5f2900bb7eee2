/*
 * Feeds the arrow model's shader with a stepped scroll offset and a race direction, and runs the
 * post's fading white flash. For the arrow, updates only add up time; the offset and direction are
 * worked out anew at each shader setup, with ids registered in AfterPlacement. For the post, one
 * value, flash, drives everything: updates lower it, the visibility test lets it override the
 * normal result at close range, and the render handler turns it into the overlay's opacity.
 */
#include "world/objects/PostAndArrow.h"

#include "core/Engine.h"
#include "core/UpdatePayload.h"
#include "core/VarTree.h"
#include "render/RenderPassContext.h"
#include "render/ShaderVarSet.h"
#include "render/SpriteRenderer.h"
#include "render/VideoDevice.h"
#include "render/shaders/ShaderInstance.h"
#include "world/WorldGame.h"
#include "world/WorldHooks.h"
#include "world/WorldMessages.h"
#include "world/render/WorldRecords.h"
#include "world/visibility/VisTest.h"

#include <algorithm>
#include <cmath>

const RegistryName kxTrackArrowName("kxTrackArrow");
const RegistryName kxFlitsPaalName("kxFlitsPaal");

namespace {

constexpr std::uint32_t MATRIX_VARIABLE_TYPE = 3;

// A missing or short payload counts as no elapsed time, so the update handlers still run.
float DtOf(void* p, std::uint32_t size) {
    return p != nullptr && size >= sizeof(kxUpdatePayload) ? static_cast<kxUpdatePayload*>(p)->dt : 0.0f;
}

} // namespace

// ---- kxTrackArrow ----

kxTrackArrow::kxTrackArrow(WorldGame& owningGame) : game(owningGame) {
    customDraw = 1;
    using Table = HandlerTable<kxTrackArrow>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxUpdateName.id, [](kxTrackArrow& self, void* p, std::uint32_t size, std::uint32_t) {
            self.OnUpdate(DtOf(p, size));
        });
    });
}

void kxTrackArrow::OnUpdate(float dt) {
    timer += dt;
}

void kxTrackArrow::AfterPlacement() {
    ShaderVarSet* scope = game.worldShaderScope;
    if (scope == nullptr || mesh == nullptr) {
        return;
    }
    // The ids kept are those of the last part; a mesh without parts registers nothing and leaves
    // them at 0.
    for (std::size_t i = 0; i < mesh->parts.size(); ++i) {
        offsetId = scope->AddVariable(u"ArrowOffset", SHADER_VAR_INLINE, false, false);
        directionId = scope->AddVariable(u"ArrowDirection", SHADER_VAR_INLINE, false, false);
        matrixId = scope->AddVariable(u"ArrowMatrix", MATRIX_VARIABLE_TYPE, false, true);
    }
}

float kxTrackArrow::Offset() const {
    const VarEntry* animation = ConsoleVariables.Find(u"TrackArrowAnimation");
    if (animation == nullptr || !animation->isSet || ToInt(animation->value) == 0) {
        return 0.0f;
    }
    // Truncation turns time into whole quarter steps: at 0.6 s, 2.4 becomes 2 and the offset is
    // -0.5. It is not wrapped, so at 10.3 s it is -10.25.
    return -std::trunc(timer * 4.0f) * 0.25f;
}

float kxTrackArrow::Direction() {
    std::function<bool(std::int32_t&)>& last = LastHudWindowDirection();
    std::int32_t direction = 1;
    // An empty function must not be called, hence the first test. On failure the constant is
    // returned, since the callee may have written to direction before returning false.
    if (!last || !last(direction)) {
        return 1.0f;
    }
    return static_cast<float>(direction);
}

void kxTrackArrow::SetupShader(ShaderInstance* shader) {
    const float offset = Offset();
    const float direction = Direction();
    // Only the first row is rewritten, to (direction, 0, offset, 0); the others keep their
    // identity values. This happens even without a shader.
    arrowMatrix.At(0, 0) = direction;
    arrowMatrix.At(0, 1) = 0.0f;
    arrowMatrix.At(0, 2) = offset;
    arrowMatrix.At(0, 3) = 0.0f;
    if (shader == nullptr) {
        return;
    }
    shader->SetFloat(offsetId, offset);
    shader->SetFloat(directionId, direction);
    shader->SetMatrix(matrixId, &arrowMatrix);
}

// ---- kxFlitsPaal ----

kxFlitsPaal::kxFlitsPaal(WorldGame& owningGame, const WString& soundPattern)
    : EngineObject(owningGame, soundPattern) {
    using Table = HandlerTable<kxFlitsPaal>;
    using Self = kxFlitsPaal;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxGameResetName.id,
                  [](Self& self, void*, std::uint32_t, std::uint32_t) { self.OnGameReset(); });
        table.Add(kxUpdateName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            self.OnUpdate(DtOf(p, size));
        });
        table.Add(kxVisTestName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            if (p != nullptr && size >= sizeof(kxVisTest)) {
                self.OnVisTest(*static_cast<kxVisTest*>(p));
            }
        });
        table.Add(kxRenderName.id, [](Self& self, void* p, std::uint32_t size, std::uint32_t) {
            if (p != nullptr && size >= sizeof(RenderPassContext)) {
                self.OnRender(*static_cast<RenderPassContext*>(p));
            }
        });
    });
}

void kxFlitsPaal::OnGameReset() {
    kxDamageObject::OnGameReset();
    flash = 0.0f;
    cooldown = -5.0f;
}

// A post with no hit points left loses its flash at once. Otherwise it fades by 0.25 a second, so
// a flash of 1 lasts 4 s, and the maximum stops it at 0.
void kxFlitsPaal::OnUpdate(float dt) {
    if (hitPoints == 0.0f) {
        flash = 0.0f;
        return;
    }
    cooldown += dt;
    flash = std::max(0.0f, flash - 0.25f * dt);
}

// A test from the post's own camera is left untouched. For others the result starts at hidden, and
// the base class decides only while hit points remain. The flash comes last so that it can
// overrule a negative answer within FLASH_RANGE; both sides are squared to spare a square root.
void kxFlitsPaal::OnVisTest(kxVisTest& test) {
    if (test.camera == nullptr || test.camera == &camera) {
        return;
    }
    test.visible = 0;
    if (hitPoints != 0.0f) {
        kxWorldObject::OnVisTest(test);
    }
    if (flash > 0.0f) {
        const Vec3 d = Vec3Sub(test.camera->Position, position);
        if (d.x * d.x + d.y * d.y + d.z * d.z < FLASH_RANGE * FLASH_RANGE) {
            test.visible = 1;
        }
    }
}

void kxFlitsPaal::OnRender(RenderPassContext& context) {
    if (context.pass != FLASH_PASS || !(flash > 0.0f) || TheSpriteRenderer == nullptr) {
        return;
    }
    std::int32_t width = 0;
    std::int32_t height = 0;
    auto* device = static_cast<VideoDevice*>(Engine.video);
    if (device == nullptr || !device->GetBackBufferSize(width, height)) {
        return;
    }
    // The high power makes a short burst out of a slow fade: flash 1 gives 0.5, and 0.9, reached
    // 0.4 s later, gives only about 0.036.
    const float alpha = 0.5f * std::pow(flash, 25.0f);
    TheSpriteRenderer->DrawRect(FloatRect{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)},
                                Colour4{1.0f, 1.0f, 1.0f, alpha}, nullptr);
}
