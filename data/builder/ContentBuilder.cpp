// The content builder: copies the demo content's text sources into the build's data folder and writes
// the binary files the program reads there, with the engine's own writers: the script grammar table
// (refusing script sources that do not parse with it), the language files, the
// glyph caches of the font list, the unit models, the menu images and cursor, the demo mission scripts,
// the intro film, the cube capture's room, the demo sky, the demo cars with the boss chopper, the demo
// chopper with its HUD and mission, the pedestrian figure and the demo characters.
//
// content-builder <source data folder> <output data folder>

#include "core/Engine.h"
#include "core/Language.h"
#include "core/Logger.h"
#include "core/ResourceFactory.h"
#include "core/VarTree.h"
#include "core/files/FileProvider.h"
#include "core/files/FileWriteStream.h"
#include "core/files/FolderProvider.h"
#include "data/builder/CarContent.h"
#include "data/builder/CharacterContent.h"
#include "data/builder/ChaseScript.h"
#include "data/builder/ChopperContent.h"
#include "data/builder/ChopperScript.h"
#include "data/builder/DemoMenuScript.h"
#include "data/builder/DemoSky.h"
#include "data/builder/DemoWorld.h"
#include "data/builder/EditorScript.h"
#include "data/builder/EffectTextures.h"
#include "data/builder/FigureBuilder.h"
#include "data/builder/FlyoverScript.h"
#include "data/builder/GarageContent.h"
#include "data/builder/HudMapContent.h"
#include "data/builder/HudMenuCopies.h"
#include "data/builder/HudTextures.h"
#include "data/builder/IntroScript.h"
#include "data/builder/MarkTextures.h"
#include "data/builder/MenuImages.h"
#include "data/builder/ModuleContent.h"
#include "data/builder/NightScript.h"
#include "data/builder/PerfTestContent.h"
#include "data/builder/PhotoContent.h"
#include "data/builder/PlaneShipContent.h"
#include "data/builder/PlaneShipScript.h"
#include "data/builder/RaceContent.h"
#include "data/builder/RaceScripts.h"
#include "data/builder/RangeScript.h"
#include "data/builder/ScriptGrammar.h"
#include "data/builder/ShadowTextures.h"
#include "data/builder/TimersScript.h"
#include "platform/d3d9/D3D9Testing.h"
#include "platform/win32/CodePage.h"
#include "render/Font.h"
#include "render/UnitModels.h"
#include "render/VideoDevice.h"
#include "render/d3d9/D3D9Video.h"
#include "ui/FontTable.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Standard output for the engine's log, so that failures show in the build.
class PrintSink : public LogSink {
public:
    void Write(const WString& text) override {
        // The engine's text is UTF-16, while printf takes bytes; the prefix tells these lines from
        // the rest of the build's output.
        std::printf("content-builder: %s\n", win32::ToUtf8(text).c_str());
    }
};

// Reads the path's narrow form as UTF-8, so it suits platforms whose narrow paths are in that
// encoding.
WString EnginePath(const fs::path& path) {
    return win32::FromUtf8(path.string());
}

// Copies the sources, the builder's own folder left out; files already there are replaced.
bool CopySources(const fs::path& source, const fs::path& output) {
    std::error_code error;
    fs::create_directories(output, error);
    // A source that cannot be opened or a failed step of the iterator sets `error` and ends the
    // loop, so the return below it reports both cases.
    for (auto it = fs::recursive_directory_iterator(source, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path relative = fs::relative(it->path(), source, error);
        // Only the first component is compared: "builder/English.txt" is left out, but a "builder"
        // folder deeper down would be copied.
        if (relative.begin() != relative.end() && *relative.begin() == "builder") {
            if (it->is_directory()) {
                // Keeps the iterator from descending; without it every file below would still be
                // visited, only to be skipped by the same test.
                it.disable_recursion_pending();
            }
            continue;
        }
        const fs::path target = output / relative;
        if (it->is_directory()) {
            // The iterator gives a folder before its contents, so the target folder is there when
            // its files are copied. A folder left by an earlier run is no error.
            fs::create_directories(target, error);
        } else if (it->is_regular_file()) {
            // Without overwrite_existing a second run into the same output would fail at the first
            // file already there.
            fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, error);
        }
        if (error) {
            std::fprintf(stderr, "content-builder: %s: %s\n", target.c_str(), error.message().c_str());
            return false;
        }
    }
    return !error;
}

// The language file of a text source: "key<tab>text" lines in UTF-8.
bool WriteLanguage(const fs::path& source, const WString& name) {
    // Binary mode leaves the line ends as they are; the carriage return is cut off below, so
    // sources with either kind of line end give the same texts.
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "content-builder: %s cannot be read\n", source.c_str());
        return false;
    }
    std::vector<std::pair<std::uint32_t, WString>> records;
    std::set<std::uint32_t> keys;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // A comment needs its '#' in the first column; a line with a space before it is taken for
        // a record and needs a tab.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // The first tab ends the key and later ones belong to the text: "12<tab>a<tab>b" is key 12
        // with the text "a<tab>b".
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            std::fprintf(stderr, "content-builder: %s: a line without a tab: %s\n", source.c_str(),
                         line.c_str());
            return false;
        }
        // The part before the tab has to begin with a decimal number; stoul throws when there is
        // none.
        const auto key = static_cast<std::uint32_t>(std::stoul(line.substr(0, tab)));
        // The set serves only to find duplicates; `records` keeps the order of the source.
        if (!keys.insert(key).second) {
            // One key of two texts: the pages would show whichever the lookup meets first.
            std::fprintf(stderr, "content-builder: %s: the key %u is given twice\n", source.c_str(), key);
            return false;
        }
        records.emplace_back(key, win32::FromUtf8(line.substr(tab + 1)));
    }
    const std::string bytes = LanguageFileBytes(1, records);
    // Opened only once the whole source has been parsed, so a refused source leaves an existing
    // language file untouched. The name is relative and lands below the WritePath that main sets.
    FileWriteStream file(u"Misc\\" + name + u".KXL");
    if (!file.IsOpen()) {
        return false;
    }
    file.WriteBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return file.Close();
}

// The glyph caches: the font list is read on a device of the null backend, with WritePath at the
// output, so that every font writes its first page's cache file there.
bool WriteGlyphCaches() {
    d3d9::SetBackend(d3d9::BACKEND_NULL);
    d3d9::IDirect3D9* direct3D = d3d9::Direct3DCreate9(d3d9::D3D_SDK_VERSION);
    // The null backend is wanted for this one call only. It is set back before the result is
    // tested, so the early return leaves the OpenGL backend chosen too.
    d3d9::SetBackend(d3d9::BACKEND_OPENGL);
    if (direct3D == nullptr) {
        return false;
    }
    ShaderFactory().folders = {u"Shaders", u"Shaders\\Legacy", u"Shaders\\Sprite", u"Shaders\\Utils"};
    auto video = std::make_unique<D3D9Video>(direct3D);
    std::vector<VideoResource*> none;
    video->CreateRenderer(nullptr, {64, 64}, PIXEL_X8R8G8B8, none);
    // Engine.video only borrows the device; `video` owns it and destroys it when this function
    // returns.
    Engine.video = video.get();
    LoadFonts();
    // Taken before FreeFonts, after which the pointer says nothing about the loading. Only the
    // default font decides: another font of the list that fails does not make this step fail.
    const bool made = TheDefaultFont != nullptr;
    // The fonts are freed while the device still exists and Engine.video still points to it; the
    // pointer is cleared last, so that it does not outlive the device.
    FreeFonts();
    Engine.video = nullptr;
    return made;
}

} // namespace

// Prepares the output folder and the engine's file access, then runs the writers as one chain of
// conditions in which the first failure ends the run. Returns 0 when everything was written, 1
// when a step failed and 2 for wrong arguments. What was written before a failure stays in the
// output.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: content-builder <source data folder> <output data folder>\n");
        return 2;
    }
    // Made absolute once at the start, so that no later step depends on the working directory.
    const fs::path source = fs::absolute(argv[1]);
    const fs::path output = fs::absolute(argv[2]);
    // Added before any engine code runs, so that the reasons logged by the writers appear beside
    // the messages printed here.
    GetLogger()->AddSink(new PrintSink());
    GetLogger()->SetLevel(0);
    // Comes before everything else because later steps work on the copied files in the output.
    // Returning directly is fine here, as no file provider has been registered yet.
    if (!CopySources(source, output)) {
        return 1;
    }
    std::error_code ignored;
    // Drops the caches of earlier runs, so that none stays behind for a font no longer in the
    // list. It follows the copy, so cache files among the sources go as well.
    fs::remove_all(output / "Fonts" / "Cache", ignored);

    // Ends in a backslash so that a relative name can follow it directly, as in
    // "Misc\English.KXL".
    const WString prefix = EnginePath(output) + u"\\";
    FolderProvider provider(prefix);
    // The list holds the address of a local object, so it has to be taken out again before main
    // returns.
    FileProviders.push_back(&provider);
    // The writers give relative names, which go below this folder; it has to be set before the
    // first of them runs.
    ConsoleVariables.Set(u"WritePath", prefix);
    // From here on a failure sets `result` instead of returning, so that the provider is removed
    // on every path. A new step belongs in the chain below with its own message and result.
    int result = 0;
    if (!WriteScriptGrammar(source / "builder" / "Script.grm", output)) {
        std::fprintf(stderr, "content-builder: Misc\\kx.cgt was not written\n");
        result = 1;
    } else if (!CheckScripts(output)) {
        // Parses with the grammar table, so it has to follow WriteScriptGrammar, and reads the
        // output folder, so it has to follow the copy.
        std::fprintf(stderr, "content-builder: a script source does not parse\n");
        result = 1;
    } else if (!WriteLanguage(source / "builder" / "English.txt", u"English")) {
        // The text is read from the source folder, because CopySources leaves "builder" out of the
        // output.
        std::fprintf(stderr, "content-builder: Misc\\English.KXL was not written\n");
        result = 1;
    } else if (!WriteLanguage(source / "builder" / "Deutsch.txt", u"Deutsch")) {
        std::fprintf(stderr, "content-builder: Misc\\Deutsch.KXL was not written\n");
        result = 1;
    } else if (!WriteGlyphCaches()) {
        std::fprintf(stderr, "content-builder: the font list made no DefaultFont\n");
        result = 1;
    } else if (!WriteUnitModels()) {
        std::fprintf(stderr, "content-builder: the unit models were not written\n");
        result = 1;
    } else if (!WriteTimersScript()) {
        std::fprintf(stderr, "content-builder: Scripts\\Demo\\Timers.kxScript was not written\n");
        result = 1;
    } else if (!WriteEditorScript()) {
        std::fprintf(stderr, "content-builder: Scripts\\Demo\\Editor.kxScript was not written\n");
        result = 1;
    } else if (!WriteEditorIcons(output)) {
        std::fprintf(stderr, "content-builder: the editor's palette icons were not written\n");
        result = 1;
    } else if (!WriteIntroScript(output)) {
        std::fprintf(stderr,
                     "content-builder: Scripts\\Demo\\Intro.kxScript or its sounds were not written\n");
        result = 1;
    } else if (!WriteMenuImages(output)) {
        std::fprintf(stderr, "content-builder: the menu images were not written\n");
        result = 1;
    } else if (!WriteRoomPictures(output)) {
        std::fprintf(stderr, "content-builder: the online page's track and room pictures were not written\n");
        result = 1;
    } else if (!WriteRoadTexture(output) || !WriteMotionBlurMask(output)) {
        // With two writers in one condition the second is not tried when the first fails, so the
        // message has to name the files of both.
        std::fprintf(stderr,
                     "content-builder: Textures\\RoadTex.KXT or MotionBlurMask.KXT was not written\n");
        result = 1;
    } else if (!WriteIntroFilm(output) || !WriteCubeRoom()) {
        std::fprintf(stderr, "content-builder: Movies\\Intro.mp4 or Models\\CubeRoom.KXM was not written\n");
        result = 1;
    } else if (!WritePerfTestScene()) {
        std::fprintf(stderr,
                     "content-builder: Models\\PerfTest.KXM or Models\\PerfTest2.KXM was not written\n");
        result = 1;
    } else if (!WriteDemoSky(output)) {
        std::fprintf(stderr, "content-builder: Models\\Sky.KXM or Skies\\Demo was not written\n");
        result = 1;
    } else if (!WriteShadowTextures(output)) {
        std::fprintf(stderr,
                     "content-builder: Textures\\CarShadow.KXT or the flare sprites were not written\n");
        result = 1;
    } else if (!WriteEffectContent(output)) {
        std::fprintf(stderr,
                     "content-builder: the effect textures or Audio\\Explosion1.WAV were not written\n");
        result = 1;
    } else if (!WriteMarkTextures()) {
        std::fprintf(stderr, "content-builder: the mark, trail and rain textures were not written\n");
        result = 1;
    } else if (!WriteDemoWorld()) {
        // WriteDemoWorld also writes the property files, the tram models, the sounds and a texture
        // before the map, so a failure of any of those ends up here as well.
        std::fprintf(stderr, "content-builder: Maps\\Demo.KXW was not written\n");
        result = 1;
    } else if (!WriteHudMapContent()) {
        std::fprintf(stderr, "content-builder: Maps\\Demo.KXT or the HUD's marker was not written\n");
        result = 1;
    } else if (!WriteFlyoverScript()) {
        std::fprintf(stderr,
                     "content-builder: Scripts\\Demo\\Flyover.kxScript or its files were not written\n");
        result = 1;
    } else if (!WriteDemoMenuScript()) {
        // The menu script refers to the night script by name only, so it can be written before
        // that one, which follows further down.
        std::fprintf(stderr, "content-builder: Scripts\\Demo\\Menu.kxScript was not written\n");
        result = 1;
    } else if (!WriteCarContent(output)) {
        std::fprintf(stderr, "content-builder: the demo cars or the boss chopper were not written\n");
        result = 1;
    } else if (!WriteGarageContent()) {
        std::fprintf(stderr,
                     "content-builder: Models\\Garage.KXM or Garage_Reflection.KXT was not written\n");
        result = 1;
    } else if (!WriteNightScript(output)) {
        std::fprintf(
            stderr,
            "content-builder: Scripts\\Atmosphere\\Night.kxScript or the spot textures were not written\n");
        result = 1;
    } else if (!WriteRaceScripts()) {
        std::fprintf(stderr,
                     "content-builder: Scripts\\Demo\\Race.kxScript, Sprint.kxScript or the countdown "
                     "sounds were not written\n");
        result = 1;
    } else if (!WriteGarageRaceScripts()) {
        std::fprintf(stderr,
                     "content-builder: the car page's races Scripts\\Halvorne_TRACK1.kxScript to TRACK5 or "
                     "their pictures were not written\n");
        result = 1;
    } else if (!WriteChaseScript()) {
        std::fprintf(stderr, "content-builder: Scripts\\Demo\\Chase.kxScript was not written\n");
        result = 1;
    } else if (!WriteRangeScript()) {
        std::fprintf(stderr, "content-builder: Scripts\\Demo\\Range.kxScript was not written\n");
        result = 1;
    } else if (!WriteChopperContent(output)) {
        std::fprintf(stderr,
                     "content-builder: the demo chopper Choppers\\Demo or its HUD images were not written\n");
        result = 1;
    } else if (!WriteChopperScript()) {
        // The script asks for the chopper type "Demo", the folder made by the step before; the two
        // names have to stay the same.
        std::fprintf(stderr, "content-builder: Scripts\\Demo\\Chopper.kxScript was not written\n");
        result = 1;
    } else if (!WritePlaneShipContent(output)) {
        std::fprintf(stderr,
                     "content-builder: the demo airplane Planes\\Demo or ship Ships\\Demo was not written\n");
        result = 1;
    } else if (!WriteAirplaneScript() || !WriteShipScript()) {
        std::fprintf(stderr,
                     "content-builder: Scripts\\Demo\\Airplane.kxScript or Ship.kxScript was not written\n");
        result = 1;
    } else if (!WriteWalkerFolder()) {
        std::fprintf(stderr, "content-builder: the pedestrian kind Pedestrians\\Walker was not written\n");
        result = 1;
    } else if (!WriteRaceContent(output)) {
        std::fprintf(stderr,
                     "content-builder: Models\\Checkpoint.KXM, its texture or its sound were not written\n");
        result = 1;
    } else if (!WriteHudTextures(output)) {
        std::fprintf(stderr, "content-builder: the race HUD's gauge images were not written\n");
        result = 1;
    } else if (!WriteCharacterContent()) {
        std::fprintf(
            stderr, "content-builder: Characters\\Runner.KXC, Rider.KXC or their folders were not written\n");
        result = 1;
    } else if (!WritePhotoContent()) {
        std::fprintf(stderr, "content-builder: the profile photos Photos\\*.PNG were not written\n");
        result = 1;
    } else if (!WriteHudMenuCopies(output)) {
        // The last step of the chain: it is reached only when all the others have succeeded, and
        // `result` is still 0 if it does too.
        std::fprintf(stderr, "content-builder: the race modes' HUD pages Menu\\HUD were not written\n");
        result = 1;
    }
    // Success and failure both pass here, while `provider` is still alive.
    FileProviders.pop_back();
    return result;
}
