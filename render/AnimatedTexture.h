#pragma once
// Textures that own no device object: AnimatedTexture shows one of its frame textures chosen by
// elapsed time (built by the ".KXT" reader, advanced once per engine frame); FlipbookTexture is the
// base of sprite sets that step through frames at a fixed rate. Main thread only.

#include "render/VideoResource.h"

#include <memory>
#include <vector>

class VideoDevice;

class AnimatedTexture : public VideoResource {
public:
    struct Frame {
        VideoResource* texture = nullptr;
        float duration = 0.0f; // seconds
    };
    // The frame textures, shared by an animated texture and its clones and deleted with the last.
    using SharedTextures = std::vector<std::unique_ptr<VideoResource>>;

    // Enters the animated-texture list.
    AnimatedTexture();
    // Leaves the list and the owning device's TextureTable.
    ~AnimatedTexture() override;

    // The current frame's texture (null when there is no frame), and its sizes, levels and format.
    VideoResource* GetTexture() override;
    float GetAllocWidth() const override;
    float GetAllocHeight() const override;
    float GetWidth() const override;
    float GetHeight() const override;
    std::uint32_t GetLevelCount() const override;
    PixelFormat GetFormat() const override;
    // A new animated texture on the same frame textures, frames and loop start, from frame 0.
    VideoResource* Clone() override;

    // Frame 0, time 0.
    virtual void Reset();
    // Advances by dt seconds; the frames from the loop start to the end repeat. Stays where it is when
    // there is no repeating part, or when the repeating part takes no time.
    virtual void Update(float dt);
    virtual void SetKind(ResourceKind newKind);

    // Update or Reset on every live animated texture, clones included, in order of construction.
    static void UpdateAll(float dt);
    static void ResetAll();

    VideoResource* CurrentFrameTexture() const;

    VideoDevice* device = nullptr; // the device whose TextureTable lists it
    std::vector<VideoResource*> frameTextures;
    std::vector<Frame> frames;
    std::uint32_t currentFrame = 0;
    float time = 0.0f;
    std::uint32_t loopStart = 0;
    // Set by the texture-file reader, which hands the frame textures over; empty when the frame
    // textures belong to somebody else.
    std::shared_ptr<SharedTextures> sharedTextures;
};

// Every live animated texture, in order of construction.
std::vector<AnimatedTexture*>& AnimatedTextureList();

class FlipbookTexture : public VideoResource {
public:
    FlipbookTexture() = default;

    // frames[currentFrame] (null when out of range), and its sizes and format.
    VideoResource* GetTexture() override;
    float GetAllocWidth() const override;
    float GetAllocHeight() const override;
    float GetWidth() const override;
    float GetHeight() const override;
    PixelFormat GetFormat() const override;
    // Each sprite set steps its own way.
    virtual void Update(float dt) = 0;

    VideoResource* CurrentFrameTexture() const;

    std::vector<VideoResource*> frames;
    std::int32_t currentFrame = 0;
    float time = 0.0f;
    float rate = 30.0f; // frames per second
};
