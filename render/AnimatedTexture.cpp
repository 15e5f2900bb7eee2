/*
 * Textures whose picture is one of a list of frames; size and format queries are answered by the
 * frame now showing. Each AnimatedTexture puts itself on a shared list when built and leaves it
 * when destroyed, which is how UpdateAll and ResetAll reach them. Update spends elapsed time on
 * frame durations, playing up to the end and then repeating from loopStart. FlipbookTexture
 * answers the same queries from its own frames and a signed index.
 */
#include "render/AnimatedTexture.h"

#include "render/VideoDevice.h"

#include <algorithm>
#include <cmath>

// Built at first use, so a texture constructed during static initialisation can already register.
// The pointers do not own their textures.
std::vector<AnimatedTexture*>& AnimatedTextureList() {
    static std::vector<AnimatedTexture*> list;
    return list;
}

AnimatedTexture::AnimatedTexture() {
    AnimatedTextureList().push_back(this);
}

AnimatedTexture::~AnimatedTexture() {
    std::vector<AnimatedTexture*>& list = AnimatedTextureList();
    const auto found = std::find(list.begin(), list.end(), this);
    if (found != list.end()) {
        list.erase(found);
    }
    if (device != nullptr) {
        device->ForgetTexture(this);
    }
}

// An empty list or an index past the end gives null, which the queries turn into size 0, one level
// or PIXEL_NONE.
VideoResource* AnimatedTexture::CurrentFrameTexture() const {
    return currentFrame < frames.size() ? frames[currentFrame].texture : nullptr;
}

VideoResource* AnimatedTexture::GetTexture() {
    return CurrentFrameTexture();
}

float AnimatedTexture::GetAllocWidth() const {
    const VideoResource* t = CurrentFrameTexture();
    return t != nullptr ? t->GetAllocWidth() : 0.0f;
}

float AnimatedTexture::GetAllocHeight() const {
    const VideoResource* t = CurrentFrameTexture();
    return t != nullptr ? t->GetAllocHeight() : 0.0f;
}

float AnimatedTexture::GetWidth() const {
    const VideoResource* t = CurrentFrameTexture();
    return t != nullptr ? t->GetWidth() : 0.0f;
}

float AnimatedTexture::GetHeight() const {
    const VideoResource* t = CurrentFrameTexture();
    return t != nullptr ? t->GetHeight() : 0.0f;
}

std::uint32_t AnimatedTexture::GetLevelCount() const {
    const VideoResource* t = CurrentFrameTexture();
    return t != nullptr ? t->GetLevelCount() : 1;
}

PixelFormat AnimatedTexture::GetFormat() const {
    const VideoResource* t = CurrentFrameTexture();
    return t != nullptr ? t->GetFormat() : PIXEL_NONE;
}

// The constructor has already registered the clone for updates. The playing position, currentFrame
// and time, is not copied.
VideoResource* AnimatedTexture::Clone() {
    auto* clone = new AnimatedTexture;
    clone->kind = kind;
    clone->device = device;
    clone->frameTextures = frameTextures;
    clone->frames = frames;
    clone->loopStart = loopStart;
    clone->sharedTextures = sharedTextures;
    return clone;
}

void AnimatedTexture::Reset() {
    currentFrame = 0;
    time = 0.0f;
}

void AnimatedTexture::Update(float dt) {
    const auto count = static_cast<std::int64_t>(frames.size());
    const auto start = static_cast<std::int64_t>(loopStart);
    // An empty repeating part would make the remainder below divide by zero.
    if (count <= start || currentFrame >= frames.size()) {
        return;
    }
    time += dt;
    std::size_t steps = 0;
    // The comparison is strict: a frame stays until its duration is exceeded, not just reached.
    while (frames[currentFrame].duration < time) {
        time -= frames[currentFrame].duration;
        // Signed, because frames before loopStart give a negative remainder. With 4 frames and
        // loopStart 2, frame 0 gives -1 % 2 + 2 = 1, and frame 3 gives 2 % 2 + 2 = 2.
        const std::int64_t next =
            (static_cast<std::int64_t>(currentFrame) - start + 1) % (count - start) + start;
        currentFrame = static_cast<std::uint32_t>(next);
        // After each pass over all frames: a repeating part that takes no time would never end, and a
        // long step skips whole cycles at once.
        if (++steps % frames.size() == 0) {
            float cycle = 0.0f;
            for (std::size_t i = loopStart; i < frames.size(); ++i) {
                cycle += frames[i].duration;
            }
            // Written as a negation so that a NaN sum stops too; the step cap ends a loop that
            // float rounding keeps from using up the time.
            if (!(cycle > 0.0f) || steps > 4 * frames.size()) {
                time = 0.0f;
                return;
            }
            if (time > 2.0f * cycle) {
                // Leaves between one and two cycles and keeps the phase: with a cycle of 1 and
                // time 10.5, floor(9.5) = 9 is taken off and 1.5 remains.
                time -= cycle * std::floor(time / cycle - 1.0f);
            }
        }
    }
}

void AnimatedTexture::SetKind(ResourceKind newKind) {
    kind = newKind;
}

void AnimatedTexture::UpdateAll(float dt) {
    std::vector<AnimatedTexture*>& list = AnimatedTextureList();
    // Goes by index and reads the size anew on each turn, so the list may grow meanwhile.
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i]->Update(dt);
    }
}

void AnimatedTexture::ResetAll() {
    std::vector<AnimatedTexture*>& list = AnimatedTextureList();
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i]->Reset();
    }
}

// The index is signed, so a negative one is ruled out before the cast and gives null like one past
// the end.
VideoResource* FlipbookTexture::CurrentFrameTexture() const {
    return currentFrame >= 0 && static_cast<std::size_t>(currentFrame) < frames.size()
               ? frames[static_cast<std::size_t>(currentFrame)]
               : nullptr;
}

VideoResource* FlipbookTexture::GetTexture() {
    return CurrentFrameTexture();
}

float FlipbookTexture::GetAllocWidth() const {
    const VideoResource* t = CurrentFrameTexture();
    return t != nullptr ? t->GetAllocWidth() : 0.0f;
}

float FlipbookTexture::GetAllocHeight() const {
    const VideoResource* t = CurrentFrameTexture();
    return t != nullptr ? t->GetAllocHeight() : 0.0f;
}

float FlipbookTexture::GetWidth() const {
    const VideoResource* t = CurrentFrameTexture();
    return t != nullptr ? t->GetWidth() : 0.0f;
}

float FlipbookTexture::GetHeight() const {
    const VideoResource* t = CurrentFrameTexture();
    return t != nullptr ? t->GetHeight() : 0.0f;
}

PixelFormat FlipbookTexture::GetFormat() const {
    const VideoResource* t = CurrentFrameTexture();
    return t != nullptr ? t->GetFormat() : PIXEL_NONE;
}
