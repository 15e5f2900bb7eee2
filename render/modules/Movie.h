#pragma once
// kxMovie: the module that plays a film full-window for intros and cut scenes, made by PUSHMLP
// ("PUSHMLP kxMovie <file>"). Playback runs inside its activation and blocks the engine's frames until
// the film ends or Escape or Enter skips it; the next update hands control back to the module below.
// Each pass of playback draws the due frame into the destination on black through the sprite renderer.
// Main thread only.

#include "core/EngineString.h"
#include "core/MLP.h"
#include "platform/dshow/DShow.h"

#include <cstdint>

class kxMovie : public MLP {
public:
    explicit kxMovie(const WString& arguments);
    ~kxMovie() override;

    // Once the film is over (or failed to open): takes this module off the stack, makes the module on
    // top current and deletes this one.
    void Update(float dt) override;
    // Opens and plays the film; releases the command queue once, whatever happened.
    void Activate() override;

    WString fileName;
    dshow::IGraphBuilder* graph = nullptr;
    dshow::IMediaControl* mediaControl = nullptr;
    dshow::IMediaEventEx* mediaEvents = nullptr;
    dshow::IVideoWindow* videoWindow = nullptr;
    dshow::IBasicAudio* basicAudio = nullptr;
    dshow::IBasicVideo* basicVideo = nullptr;
    dshow::IMediaSeeking* mediaSeeking = nullptr;
    std::uint8_t playing = 0;
    std::uint8_t finished = 0;

private:
    // False (logged, everything released) at the first step that fails.
    bool Open();
    void Play();
    void ReleaseAll();
};

// The destination that fills the mode's width with the film's aspect, centred vertically: left 0, top,
// width, height. False, `outRect` untouched, when the mode has no size or the film has none.
bool FitMovieDestination(const WString& videoMode, std::int32_t sourceWidth, std::int32_t sourceHeight,
                         std::int32_t outRect[4]);

// The factory "kxMovie" (it does not release the command queue; the movie does).
MLPFactory& MovieFactory();
