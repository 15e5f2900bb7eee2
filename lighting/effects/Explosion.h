#pragma once
// Explosions as animated sprites: an ExplosionAnimation is a flip-book of frame textures played once
// at 20 frames a second; the kinds group flip-books, sounds and sizes and are loaded once from fixed
// folder patterns; kxExplosionMaker is the particle group holding one additive set per running
// explosion, advancing each set's flip-book and giving the set back when it has ended. The explosion
// entity takes a set, stores a clone of one of its kind's animations in it and starts it. Main thread.

#include "core/EngineString.h"
#include "core/objects/EngineObject.h"
#include "lighting/effects/ParticleGroup.h"
#include "render/AnimatedTexture.h"

#include <cstdint>
#include <memory>
#include <vector>

struct RenderPassContext;

extern const RegistryName kxExplosionMakerName;

class ExplosionAnimation : public FlipbookTexture {
public:
    static constexpr float FRAME_RATE = 20.0f;
    using SharedFrames = std::vector<std::unique_ptr<VideoResource>>;

    // No frames.
    ExplosionAnimation();
    // The ".KXT" files of the folder ("%s\*.KXT"), loaded in listing order through the device's loader;
    // none without a device or files.
    explicit ExplosionAnimation(const WString& folder);

    // Shares the frame textures; copies rate, duration and anchor; time, frame and finished are 0.
    ExplosionAnimation* Clone() override;
    // time += dt; frame = time x 20 truncated; at or past the frame count it shows the last frame,
    // finished once the frame passes the count (without frames, at the first call).
    void Update(float dt) override;
    void Advance(float dt) { Update(dt); }

    // The anchor of a folder name by its ending (case ignored; the building endings first); (0, 0)
    // for none.
    void SetAnchorFromFolder(const WString& folder);

    float duration = 0.0f;
    std::uint32_t finished = 0;
    float anchorX = 0.0f;
    float anchorY = 0.0f;
    std::shared_ptr<SharedFrames> sharedFrames;
};

struct ExplosionKind {
    std::uint32_t id = 0;
    std::vector<std::unique_ptr<ExplosionAnimation>> animations;
    std::vector<WString> soundNames;
    float defaultDuration = 0.0f;
    float size = 100.0f;
    float secondSize = 100.0f;
    std::uint8_t flag = 0;
};

// The kind table: filled once by kxExplosionMaker::LoadResources, kept for the life of the program.
std::vector<ExplosionKind>& ExplosionKinds();

class ExplosionSet : public ParticleSet {
public:
    // ParticleSet::Reset, then one quad (0, 0, 1, 1) at (-50, -50) of size (100, 100), its radius, and
    // blend mode 1.
    void Reset() override;
    // ParticleSet::Reset, then one quad of size (size, size) placed by the animation's anchor:
    // offset size x (anchor - 0.5). The set must hold its animation.
    void Start(float size);
    // Stores the set's own animation (a clone), which it binds as its texture.
    void SetAnimation(std::unique_ptr<ExplosionAnimation> clone);

    std::unique_ptr<ExplosionAnimation> animation;
};

class kxExplosionMaker : public EngineObject<kxExplosionMaker, kxParticleGroup, kxExplosionMakerName> {
public:
    kxExplosionMaker();
    ~kxExplosionMaker() override;

    // Loads the kind table when it is empty; at once otherwise.
    static void LoadResources();
    // The first kind of that id, else the first kind; null for an empty table.
    static ExplosionKind* FindKind(std::uint32_t id);

    // Moves the sets, then advances each set's animation and gives back the sets whose animation ended.
    void Update(float step) override;
    std::unique_ptr<ParticleSet> CreateSet() override;
    // For any camera, in the passes of the additive particle shader's default technique.
    virtual void Render(const RenderPassContext& payload);
};

// The game world's instance, or null.
extern kxExplosionMaker* CurrentExplosionMaker;
