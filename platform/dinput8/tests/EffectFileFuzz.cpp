// Fuzz target: the text of a force-feedback effect file.
#include "platform/dinput8/DInput8Local.h"
#include "tools/fuzzing/FuzzTarget.h"

// The explicit size keeps zero bytes in the text, and any effects parsed are freed when the vector
// goes out of scope.
void FuzzOne(const std::uint8_t* data, std::size_t size) {
    std::vector<std::unique_ptr<dinput::FileEffect>> effects;
    dinput::ParseEffectFile(std::string(reinterpret_cast<const char*>(data), size), effects);
}

// The first seed mixes CRLF, comments, letter case, spacing and a GUID type; the second has bare
// line feeds and four samples for two channels.
void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    seeds.push_back({"effects.ffe",
                     "; engine effects\r\n[Effect]\r\nName=Rumble\r\nType=Sine\r\nMagnitude=6000\r\n"
                     "Period=50000\r\nAxes=2\r\n\r\n[effect]\r\nname = Push ; to the right\r\n"
                     "type = ConstantForce\r\nmagnitude = -20000\r\nDuration = 250000\r\n"
                     "AttackTime = 1000\r\n[Effect]\r\nName=Special\r\n"
                     "Type={12345678-9ABC-DEF0-1234-56789ABCDEF0}\r\n"});
    seeds.push_back({"custom.ffe", "[Effect]\nType=CustomForce\nChannels=2\nSamples=1,2,3,4\n"});
}
