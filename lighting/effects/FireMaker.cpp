/*
 * Starts fire sprites with random fade and spin, wears them down each step and draws the
 * survivors. Reset picks a set's rates; Update moves and turns it, lowers its alpha and returns it
 * to the free list at zero; Render passes what is left to the shared particle renderer.
 */
#include "lighting/effects/FireMaker.h"

#include "lighting/effects/EffectsLocal.h"
#include "lighting/effects/ParticleRenderer.h"
#include "platform/win32/Random.h"
#include "world/WorldMessages.h"

#include <algorithm>
#include <numbers>

const RegistryName FireMakerName("FireMaker");

FireMaker* CurrentFireMaker = nullptr;

namespace {

constexpr std::int32_t FIRE_PASS = 4;

} // namespace

void FireSet::Reset() {
    ParticleSet::Reset();
    // The divisor is 2, 3 or 4, so the rate is 0.75, 0.5 or 0.375 and a full alpha of 1 lasts
    // about 1.3, 2 or 2.7 seconds.
    fadeRate = 1.5f / static_cast<float>(win32::rand() % 3 + 2);
    spin = static_cast<std::int8_t>(win32::rand() % 20 - 10);
    angle = static_cast<float>(win32::rand()) / static_cast<float>(win32::RAND_LIMIT) * 2.0f *
            std::numbers::pi_v<float>;
    // The quad goes in before the radius is computed from it: its far corner (5, 5) gives
    // sqrt(50), about 7.07.
    quads.push_back({0.0f, 0.0f, 1.0f, 1.0f, -5.0f, -5.0f, 10.0f, 10.0f});
    ComputeRadius();
    blendMode = BLEND_ADDITIVE;
}

FireMaker::FireMaker() {
    using Table = HandlerTable<FireMaker>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxRenderName.id, [](FireMaker& self, void* p, std::uint32_t size, std::uint32_t) {
            if (const RenderPassContext* payload = RenderPayloadOf(p, size)) {
                self.Render(*payload);
            }
        });
        table.Add(kxGameResetName.id,
                  [](FireMaker& self, void*, std::uint32_t, std::uint32_t) { self.ClearSets(); });
    });
    if (VideoDevice* device = EffectDevice()) {
        texture.reset(device->LoadTexture(u"Fire.KXT"));
    }
}

FireMaker::~FireMaker() {
    if (CurrentFireMaker == this) {
        CurrentFireMaker = nullptr;
    }
}

std::unique_ptr<ParticleSet> FireMaker::CreateSet() {
    auto set = std::make_unique<FireSet>();
    set->Reset();
    // Reset leaves the texture alone, so a set reused from the free list still has this one.
    set->texture = texture.get();
    return set;
}

void FireMaker::Update(float step) {
    kxParticleGroup::Update(step);
    for (std::size_t i = 0; i < activeSets.size();) {
        auto* set = static_cast<FireSet*>(activeSets[i].get());
        set->colour[3] = std::max(0.0f, set->colour[3] - set->fadeRate * step);
        set->angle += static_cast<float>(set->spin) * step;
        // Removal shifts the next set into place i, so the index stays put; advancing here would
        // skip that set for this step.
        if (set->colour[3] <= 0.0f) {
            RemoveSetAt(i);
            continue;
        }
        ++i;
    }
}

void FireMaker::Render(const RenderPassContext& payload) {
    if (payload.pass != FIRE_PASS || payload.camera == nullptr || CurrentParticleRenderer == nullptr) {
        return;
    }
    CurrentParticleRenderer->BuildBatches(payload.camera, activeSets);
    CurrentParticleRenderer->DrawBatches(payload);
}
