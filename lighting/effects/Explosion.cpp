/*
 * Loads explosion flip-books and sound names from disk into a shared kind table, then plays clones
 * of those flip-books as additive sprites. LoadResources must have filled the table before
 * FindKind can return a kind. Each running explosion is an ExplosionSet that owns its clone, so
 * explosions of one kind advance independently while sharing the frame textures. The maker's
 * Update steps the clones and removes finished sets; its Render sends the remaining ones through
 * CurrentParticleRenderer and draws nothing without it.
 */
#include "lighting/effects/Explosion.h"

#include "core/files/FileProvider.h"
#include "lighting/effects/EffectsLocal.h"
#include "lighting/effects/ParticleRenderer.h"
#include "render/shaders/ShaderInstance.h"

#include <cmath>

const RegistryName kxExplosionMakerName("kxExplosionMaker");

kxExplosionMaker* CurrentExplosionMaker = nullptr;

namespace {

// One row becomes one ExplosionKind: folders is a pattern whose matches each give a flip-book,
// sounds a pattern whose matches give the sound names.
struct KindSource {
    std::uint32_t id;
    const char16_t* folders;
    const char16_t* sounds;
};

// In load order. The airstrike record shares id 3 with the missile record before it, so FindKind never
// reaches it.
constexpr KindSource KIND_SOURCES[] = {
    {0, u"Textures\\FX\\Explosion*.", u"Audio\\Explosion*.WAV"},
    {1, u"Textures\\FX\\Explosion*.", u"Audio\\Rocket_Explosion*.WAV"},
    {2, u"Textures\\FX\\Explosion*.", u"Audio\\Mine_Explosion*.WAV"},
    {3, u"Textures\\FX\\Explosion*.", u"Audio\\Missile_Explosion*.WAV"},
    {3, u"Textures\\FX\\Explosion*.", u"Audio\\Airstrike_Explosion*.WAV"},
    {4, u"Textures\\FX\\Building Explosion*.", u"Audio\\Building_Explosion*.WAV"},
    {5, u"Textures\\FX\\Explosion Not Destroyed*.", u"Audio\\Explosion*.WAV"},
};

constexpr std::uint32_t NOT_DESTROYED_KIND = 5;

// x and y shift the sprite as fractions of its size. For EXPLOSION1 at size 100, Start places the
// quad at 100 x (0.16015625 - 0.5) = -33.98 and 100 x (0.21484375 - 0.5) = -28.52.
struct AnchorRule {
    const char16_t* ending;
    float x;
    float y;
};

// Tested in order: the building names also end with "EXPLOSION1" and "EXPLOSION2".
constexpr AnchorRule ANCHOR_RULES[] = {
    {u"BUILDING EXPLOSION1", 0.046875f, 0.37109375f}, {u"BUILDING EXPLOSION2", 0.08984375f, 0.48828125f},
    {u"EXPLOSION1", 0.16015625f, 0.21484375f},        {u"EXPLOSION2", -0.2734375f, 0.29296875f},
    {u"EXPLOSION3", -0.03515625f, -0.0078125f},       {u"EXPLOSION NOT DESTROYED", 0.078125f, -0.1796875f},
};

constexpr std::int32_t QUAD_SIZE = 100;

} // namespace

std::vector<ExplosionKind>& ExplosionKinds() {
    // Built at the first call, so the table does not depend on the order in which globals of
    // different sources are initialised.
    static std::vector<ExplosionKind> kinds;
    return kinds;
}

// ---- ExplosionAnimation ----

ExplosionAnimation::ExplosionAnimation() : sharedFrames(std::make_shared<SharedFrames>()) {
    rate = FRAME_RATE;
}

// Delegates to the default constructor first, because sharedFrames must exist before frames are
// added to it.
ExplosionAnimation::ExplosionAnimation(const WString& folder) : ExplosionAnimation() {
    VideoDevice* device = EffectDevice();
    std::vector<WString> files;
    FindFiles(files, folder + u"\\*.KXT", true, true);
    if (device != nullptr) {
        for (const WString& file : files) {
            // sharedFrames owns the texture and frames holds the plain pointer used for playing. A
            // file that fails to load is left out of both, so the duration counts loaded frames
            // only: 10 frames give 0.5 seconds.
            if (VideoResource* frame = device->LoadTexture(file)) {
                sharedFrames->emplace_back(frame);
                frames.push_back(frame);
            }
        }
    }
    duration = static_cast<float>(frames.size()) / FRAME_RATE;
}

ExplosionAnimation* ExplosionAnimation::Clone() {
    auto* clone = new ExplosionAnimation();
    // Sharing the owner keeps the textures alive until the last clone is gone, so the plain
    // pointers copied next stay valid. The caller owns the returned object.
    clone->sharedFrames = sharedFrames;
    clone->frames = frames;
    clone->rate = rate;
    clone->duration = duration;
    clone->anchorX = anchorX;
    clone->anchorY = anchorY;
    return clone;
}

void ExplosionAnimation::Update(float dt) {
    time += dt;
    currentFrame = static_cast<std::int32_t>(time * FRAME_RATE);
    const auto count = static_cast<std::int32_t>(frames.size());
    // The last frame is held for one more frame interval before the end. With 10 frames, time 0.5
    // gives frame 10, shown as 9 and not finished; time 0.56 gives 11, which is past the count and
    // finishes.
    if (currentFrame >= count) {
        // Without frames there is nothing to show: finished at the first step.
        if (currentFrame > count || count == 0) {
            finished = 1;
        }
        currentFrame = count - 1;
    }
}

void ExplosionAnimation::SetAnchorFromFolder(const WString& folder) {
    // Zero is the result when no rule matches, and it makes Start centre the sprite on the
    // explosion's position.
    anchorX = 0.0f;
    anchorY = 0.0f;
    for (const AnchorRule& rule : ANCHOR_RULES) {
        if (EndsWithNoCase(folder, rule.ending)) {
            anchorX = rule.x;
            anchorY = rule.y;
            return;
        }
    }
}

// ---- ExplosionSet ----

void ExplosionSet::Reset() {
    ParticleSet::Reset();
    constexpr float half = QUAD_SIZE / 2.0f;
    quads.push_back({0.0f, 0.0f, 1.0f, 1.0f, -half, -half, QUAD_SIZE, QUAD_SIZE});
    ComputeRadius();
    blendMode = BLEND_ADDITIVE;
}

void ExplosionSet::Start(float size) {
    ParticleSet::Reset();
    // The anchor is read once, here, so SetAnimation has to come before Start; an animation stored
    // later does not move the quad. Without one the quad is centred.
    const float x = animation != nullptr ? animation->anchorX : 0.0f;
    const float y = animation != nullptr ? animation->anchorY : 0.0f;
    quads.push_back({0.0f, 0.0f, 1.0f, 1.0f, size * (x - 0.5f), size * (y - 0.5f), size, size});
    ComputeRadius();
    blendMode = BLEND_ADDITIVE;
}

void ExplosionSet::SetAnimation(std::unique_ptr<ExplosionAnimation> clone) {
    animation = std::move(clone);
    // A plain pointer into the object the set owns, so the two must be replaced together.
    texture = animation.get();
}

// ---- kxExplosionMaker ----

kxExplosionMaker::kxExplosionMaker() {
    using Table = HandlerTable<kxExplosionMaker>;
    Table::Get().FillOnce([](Table& table) {
        table.Add(kxRenderName.id, [](kxExplosionMaker& self, void* p, std::uint32_t size, std::uint32_t) {
            if (const RenderPassContext* payload = RenderPayloadOf(p, size)) {
                self.Render(*payload);
            }
        });
    });
}

kxExplosionMaker::~kxExplosionMaker() {
    // Only the published instance clears the pointer, so destroying an older maker leaves its
    // successor's entry alone.
    if (CurrentExplosionMaker == this) {
        CurrentExplosionMaker = nullptr;
    }
}

void kxExplosionMaker::LoadResources() {
    std::vector<ExplosionKind>& kinds = ExplosionKinds();
    if (!kinds.empty()) {
        return;
    }
    for (const KindSource& source : KIND_SOURCES) {
        ExplosionKind& kind = kinds.emplace_back();
        kind.id = source.id;
        std::vector<WString> folders;
        FindFiles(folders, source.folders, true, true);
        for (const WString& folder : folders) {
            auto animation = std::make_unique<ExplosionAnimation>(folder);
            animation->SetAnchorFromFolder(folder);
            kind.animations.push_back(std::move(animation));
        }
        // The first flip-book found sets the kind's default duration, and a kind without folders
        // gets 0. Kind 5 takes 1 second whatever its folders hold.
        kind.defaultDuration = kind.animations.empty() ? 0.0f : kind.animations.front()->duration;
        if (kind.id == NOT_DESTROYED_KIND) {
            kind.defaultDuration = 1.0f;
        }
        FindFiles(kind.soundNames, source.sounds, true, true);
        // When no file matches, the pattern itself is stored as the name, so a loaded kind has at
        // least one entry in soundNames.
        if (kind.soundNames.empty()) {
            kind.soundNames.emplace_back(source.sounds);
        }
    }
}

ExplosionKind* kxExplosionMaker::FindKind(std::uint32_t id) {
    std::vector<ExplosionKind>& kinds = ExplosionKinds();
    for (ExplosionKind& kind : kinds) {
        if (kind.id == id) {
            return &kind;
        }
    }
    // An unknown id falls back to the first kind loaded, so callers need to handle null only for
    // an empty table.
    return kinds.empty() ? nullptr : &kinds.front();
}

std::unique_ptr<ParticleSet> kxExplosionMaker::CreateSet() {
    // Update casts the group's active sets to ExplosionSet without a check; that holds because the
    // sets are created here with that type.
    auto set = std::make_unique<ExplosionSet>();
    set->Reset();
    return set;
}

void kxExplosionMaker::Update(float step) {
    kxParticleGroup::Update(step);
    for (std::size_t i = 0; i < activeSets.size();) {
        auto* set = static_cast<ExplosionSet*>(activeSets[i].get());
        if (set->animation != nullptr) {
            set->animation->Advance(step);
        }
        // A set without an animation is removed as well, so a newly taken set must receive its
        // clone before the next Update. The index stays put after a removal, because the list then
        // has to be examined again at that position.
        if (set->animation == nullptr || set->animation->finished != 0) {
            RemoveSetAt(i);
            continue;
        }
        ++i;
    }
}

void kxExplosionMaker::Render(const RenderPassContext& payload) {
    kxParticleRenderer* renderer = CurrentParticleRenderer;
    if (renderer == nullptr || payload.camera == nullptr) {
        return;
    }
    ShaderInstance* additive = renderer->ShaderFor(ParticleSet::BLEND_ADDITIVE);
    // The remainder keeps the shift below 32, since shifting a 32-bit value by 32 or more is
    // undefined.
    const std::uint32_t passBit = 1u << (static_cast<std::uint32_t>(payload.pass) % 32u);
    if (additive == nullptr || (additive->GetPassMask(0) & passBit) == 0) {
        return;
    }
    // The batches must be built from this maker's sets just before drawing, as the renderer is
    // shared and not the maker's own.
    renderer->BuildBatches(payload.camera, activeSets);
    renderer->DrawBatches(payload);
}
