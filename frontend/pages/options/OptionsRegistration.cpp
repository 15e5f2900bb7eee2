/*
 * Connects the option objects to the variables, the menus and the engine. RegisterOptionsFunctions
 * sets the continue and exit slots at once and files the other groups under numbered steps, which
 * run them later. An object that has to act when its variable changes goes through Listen; most
 * others are registered as menu functions alone. The registries get raw pointers, so each object
 * comes either from an accessor or from Keep, which holds it until the program ends.
 */
#include "frontend/pages/options/OptionsRegistration.h"

#include "core/Engine.h"
#include "core/Subsystems.h"
#include "core/VarTree.h"
#include "core/Window.h"
#include "frontend/pages/PageCommands.h"
#include "frontend/pages/options/LanguageOptions.h"
#include "frontend/pages/options/PageFunctions.h"
#include "frontend/pages/options/QualityOptions.h"
#include "frontend/pages/options/VideoOptions.h"
#include "ui/MenuFuncRegistry.h"

#include <memory>
#include <vector>

namespace {

// What the loader makes itself: kept until the program ends.
template <typename T>
T* Keep(T* made) {
    // Each T has its own vector, as the static belongs to the template instance. T must derive
    // from MessageHandler, through which it is later deleted.
    static std::vector<std::unique_ptr<MessageHandler>> kept;
    kept.emplace_back(made);
    return made;
}

// The same object is passed twice, once for each of its bases: as VarListener it hears the
// variable, as MessageHandler it serves the menus.
void Listen(const WString& variable, VarListener& listener, MessageHandler& function) {
    ConsoleVariables.AddListener(variable, &listener);
    RegisterMenuFunc(&function);
}

// Step 1.
void RegisterPageLinks() {
    RegisterMenuFunc(&OptionsOpenFunc());
    RegisterMenuFunc(&OptionsCloseFunc());
    RegisterMenuFunc(&VideoDeviceFunc());
    RegisterMenuFunc(&VideoPresetFunc());
}

// Step 2: the listener applies a VideoMode set before the options were loaded.
void RegisterVideoMode() {
    Listen(u"VideoMode", VideoModeFunc(), VideoModeFunc());
}

// Step 4.
void RegisterStartReplay() {
    auto* startReplay = Keep(new kxStartReplay());
    // The object is both a frame listener and a menu function: the click only leaves a request,
    // which the frame call carries out.
    Engine.frameListeners.push_back(startReplay);
    RegisterMenuFunc(startReplay);
}

// Step 5.
void RegisterShadowQuality() {
    RegisterMenuFunc(&ShadowQualityFunc());
}

// Step 6.
void RegisterQualityOptions() {
    // Texture, reflection and lighting quality have OnChange handlers and so listen to their
    // variables; the other options of this step are menu functions only.
    Listen(u"TextureQuality", TextureQualityFunc(), TextureQualityFunc());
    Listen(u"ReflectionQuality", ReflectionQualityFunc(), ReflectionQualityFunc());
    RegisterMenuFunc(&MotionBlurFunc());
    Listen(u"LightingQuality", LightingQualityFunc(), LightingQualityFunc());
    RegisterMenuFunc(&CarLightingFunc());
    RegisterMenuFunc(&FSAAFunc());
    RegisterMenuFunc(&RefFSAAFunc());
    RegisterMenuFunc(&PixelDoublingFunc());
}

// Step 7.
void RegisterGammaOptions() {
    // Each of the two writes its own half of the shared gamma inputs, so neither needs to know the
    // other object.
    auto* brightness = Keep(new kxBrightness());
    Listen(u"Brightness", *brightness, *brightness);
    auto* contrast = Keep(new kxContrast());
    Listen(u"Contrast", *contrast, *contrast);
}

// Step 8's options (the change tracker is registered beside them).
void RegisterEffectOptions() {
    RegisterMenuFunc(&PostFXFunc());
    RegisterMenuFunc(&SpecialFXFunc());
    RegisterMenuFunc(&CarDecalsFunc());
    RegisterMenuFunc(&SavePhotoFunc());
}

// Step 9.
void RegisterSoundOptions() {
    Listen(u"FXVolume", FXVolumeFunc(), FXVolumeFunc());
    Listen(u"MusicVolume", MusicVolumeFunc(), MusicVolumeFunc());
    Listen(u"MusicPreference", MusicPreferenceFunc(), MusicPreferenceFunc());
}

// Step 10, after the input options.
void RegisterMovieFunc() {
    RegisterMenuFunc(Keep(new kxMovieFunc()));
}

// Step 12, after the input device.
void RegisterLanguage() {
    Listen(u"Language", LanguageFunc(), LanguageFunc());
}

// Step 13.
void RegisterWindowSize() {
    // This one receives window messages, so it goes to the window's handlers and not to the menu
    // functions.
    AddWindowMessageHandler(&WindowSizeFunc());
}

void ReleaseLanguageImages() {
    LanguageFunc().ReleaseImages();
}

} // namespace

void RegisterOptionsFunctions() {
    // A second call would file every step part again, and with it each listener, so only the first
    // call does anything.
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    // Set here and not in a step, so that the two are available even before the options are
    // loaded.
    ContinueFuncSlot = &ContinueFunc();
    ExitFuncSlot = &ExitFunc();
    AddOptionsStepPart(1, RegisterPageLinks);
    AddOptionsStepPart(2, RegisterVideoMode);
    AddOptionsStepPart(4, RegisterStartReplay);
    AddOptionsStepPart(5, RegisterShadowQuality);
    AddOptionsStepPart(6, RegisterQualityOptions);
    AddOptionsStepPart(7, RegisterGammaOptions);
    AddOptionsStepPart(8, RegisterEffectOptions);
    AddOptionsStepPart(9, RegisterSoundOptions);
    AddOptionsStepPart(10, RegisterMovieFunc);
    AddOptionsStepPart(12, RegisterLanguage);
    AddOptionsStepPart(13, RegisterWindowSize);
    // The destructor of the static language object does not delete the textures, so this step is
    // what frees them.
    RegisterReleaseStep(ReleaseLanguageImages);
}
