#include "data/builder/IntroScript.h"

#include "core/objects/HostSpace.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/SoundFiles.h"
#include "data/builder/EditorScript.h"
#include "data/builder/TextureFile.h"
#include "platform/dshow/tests/ToneFile.h"
#include "triggers/EndGame.h"
#include "triggers/KeyTrigger.h"
#include "triggers/LogicTriggers.h"
#include "triggers/PlayMusic.h"
#include "triggers/ResetTrigger.h"
#include "triggers/TextMessage.h"
#include "triggers/TimeTrigger.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t INTRO_TEXT_KEY = 200;
constexpr std::uint32_t KEY_SPACE = 57;

// Half a second of a falling two-tone chime, 16-bit mono at 22050 Hz.
bool WriteVoice() {
    constexpr std::uint32_t RATE = 22050;
    constexpr std::uint32_t COUNT = RATE / 2;
    std::vector<std::int16_t> samples;
    for (std::uint32_t i = 0; i < COUNT; ++i) {
        const double t = static_cast<double>(i) / RATE;
        const double frequency = i < COUNT / 2 ? 880.0 : 660.0;
        const double fade = 1.0 - static_cast<double>(i) / COUNT;
        const auto value =
            static_cast<std::int16_t>(8000.0 * fade * std::sin(2.0 * 3.14159265358979 * frequency * t));
        samples.push_back(value);
    }
    return WriteDataFile(u"Audio\\200.WAV", soundfiles::Wav16(1, RATE, samples));
}

// The track's engine name, empty when neither form could be written.
std::u16string WriteTrack(const std::filesystem::path& output) {
    const std::filesystem::path folder = output / "Music" / "Demo";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    if (dshow::testing::WriteToneFile((folder / "Theme.ogg").string(), "ogg", "libvorbis", 44100, 2, 3.0,
                                      330.0, 0.3)) {
        return u"Music\\Demo\\Theme.ogg";
    }
    if (dshow::testing::WriteToneFile((folder / "Theme.mp3").string(), "mp3", "libmp3lame", 44100, 2, 3.0,
                                      330.0, 0.3)) {
        return u"Music\\Demo\\Theme.mp3";
    }
    return {};
}

} // namespace

bool WriteIntroScript(const std::filesystem::path& output) {
    const std::u16string track = WriteTrack(output);
    if (track.empty() || !WriteVoice()) {
        return false;
    }
    bool written = false;
    {
        PlainHostSpace scene;
        const auto add = [&scene](auto* trigger) {
            scene.Add(trigger);
            return trigger;
        };
        // The start closes the menu onto the in-game menu and lays the bars and the music over the
        // game; the text follows after a pause and stays its while; then, or at Space, the intro ends.
        auto* begin = add(new kxDummyTrigger());
        auto* toGame = add(new kxEndGame());
        auto* bars = add(new kxCutSceneBars());
        auto* music = add(new kxPlayMusic());
        auto* pause = add(new kxTimeTrigger());
        auto* text = add(new kxCreateTextMessage());
        auto* shown = add(new kxTimeTrigger());
        auto* key = add(new kxKeyTrigger());
        auto* done = add(new kxDummyTrigger());
        auto* clear = add(new kxResetTrigger());
        auto* end = add(new kxEndGame());
        toGame->MenuName = u"Ingame.kxMenu";
        music->TrackName = track;
        music->Volume = 0.8f;
        pause->Time = INTRO_TEXT_DELAY;
        pause->targets = {text->id};
        text->Key = INTRO_TEXT_KEY;
        text->targets = {shown->id};
        shown->Time = INTRO_TEXT_SECONDS;
        shown->targets = {done->id};
        key->Keys = {KEY_SPACE};
        key->targets = {done->id};
        begin->targets = {toGame->id, bars->id, music->id, pause->id, key->id};
        // The end, once: the bars and the music go, the timers stop and the key lets go.
        clear->targets = {bars->id, music->id, pause->id, shown->id, key->id};
        done->targets = {clear->id, end->id};
        end->MenuName = u"Main.kxMenu";
        end->Success = 1;
        end->Silent = 1;
        LayOutEditorRects(scene, begin->id);
        SerialWriter writer;
        writer.scene = &scene;
        written = writer.WriteOne(u"Scripts\\Demo\\Intro.kxScript", begin->id);
    }
    // The music command started the worker: the builder stops it before it ends.
    ShutdownMusicWorker();
    return written;
}
