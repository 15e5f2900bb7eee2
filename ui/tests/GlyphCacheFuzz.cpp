// Fuzz target: a font's glyph cache page read from a file onto the null video device.
#include "core/Engine.h"
#include "platform/win32/CodePage.h"
#include "render/tests/DeviceTestSupport.h"
#include "tools/fuzzing/FuzzTarget.h"
#include "ui/GdiFont.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

// Writes the input to a temporary file and has a GdiFont read it as a glyph page, with a null
// device in Engine.video for the run, keeping the page if one comes back.
void FuzzOne(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<D3D9Video> video = MakeNullDevice(nullptr);
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("kxglyphfuzz" + std::to_string(getpid()) + ".KXF");
    // The unnamed stream is flushed and closed at the end of this statement, before ReadPage opens
    // the path.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    Engine.video = video.get();
    GdiFont font(u"Arial", 20, false);
    if (Texture* page = font.ReadPage(win32::FromUtf8(path.string()))) {
        font.pages.push_back(page);
    }
    Engine.video = nullptr;
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    AddDataSeeds(seeds, "Fonts", ".KXF");
}
