// Fuzz target: a ".KXT" texture decoded from memory onto the null video device, as given and with its
// CRC made to match, so that mutations reach the records behind the check.
#include "render/TextureDecoders.h"
#include "render/tests/DeviceTestSupport.h"
#include "render/tests/KxtTestFile.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<D3D9Video> video = MakeNullDevice(nullptr);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    FuzzFiles files;
    KxtTextureDecoder decoder;
    files.Add(u"Fuzz.KXT", bytes);
    std::unique_ptr<Texture>(decoder.Decode(u"Fuzz.KXT", video.get()));
    if (bytes.size() >= 16) {
        kxt::StoreCrc(bytes, kxt::CrcOf(bytes));
        files.Add(u"Fuzz.KXT", bytes);
        std::unique_ptr<Texture>(decoder.Decode(u"Fuzz.KXT", video.get()));
    }
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    kxt::Version2 mipmapped;
    mipmapped.levels = {{0, 0, kxt::Pattern(64, 1)}, {2, 2, kxt::Pattern(16, 2)}, {1, 1, kxt::Pattern(4, 3)}};
    seeds.push_back({"v2.KXT", kxt::Build(mipmapped)});
    AddDataSeeds(seeds, "", ".KXT");
}
