// Fuzz target: the career definition files. The input splits at its NUL bytes into "Scripts\Cars.XML",
// "Scripts\Races.XML" and "Scripts\Available.XML", which may include each other ("File"); a profile
// is built from them on the fake video device (portraits load) and then freed.
#include "core/Engine.h"
#include "frontend/career/CareerProfile.h"
#include "render/tests/FakeVideoDevice.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"

#include <string>

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    static fake::Device device;
    Engine.video = &device;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const char16_t* names[] = {u"Scripts\\Cars.XML", u"Scripts\\Races.XML", u"Scripts\\Available.XML"};
    FuzzFiles files;
    std::size_t start = 0;
    for (const char16_t* name : names) {
        const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
        files.Add(name, start <= bytes.size() ? bytes.substr(start, end - start) : std::string());
        start = end + 1;
    }
    RecreateProfile(u"Misc\\Fuzz.KRS");
    FreeCurrentProfile();
    Engine.video = nullptr;
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    seeds.push_back(
        {"small",
         std::string("<Root><Car Name=\"Demo\"><Price Buy=\"1\"/><Engine Cost=\"2\"/></Car></Root>") + '\0' +
             "<Root><Race Name=\"A\"/><Script Name=\"s\" LapCount=\"2\"/><AI Car=\"Demo\" "
             "Image=\"x.TGA\"/><Unlock Race=\"B\" Chance=\"0.5\"/><File Name=\"Scripts\\Cars.XML\"/>"
             "</Root>" +
             '\0' +
             "<Root><AvailableMoney Value=\"5\"/><AvailableRace Name=\"A\"/><AvailableCar "
             "Name=\"Demo\"/><Car Name=\"Late\"/></Root>"});
    std::string data;
    for (const char* name : {"Cars.XML", "Races.XML", "Available.XML"}) {
        std::vector<FuzzSeed> one;
        AddDataSeeds(one, "Scripts", name);
        data += (one.empty() ? std::string() : one.front().bytes);
        data += '\0';
    }
    seeds.push_back({"demo", data});
}
