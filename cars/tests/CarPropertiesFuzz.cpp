// Fuzz target: a car's properties file ("Vehicles\Fuzz\Properties.XML") read from memory into a
// definition: skins, parts, decals, engine sounds and camera modes.
#include "cars/definitions/CarDefinition.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"

// Feeds arbitrary bytes to ReadCarProperties as a car's properties file and supplies inputs to
// start from. The file is registered in memory under the path that goes with the definition's
// name, so the two must agree. No result is checked, so a run shows a fault just by failing.
void FuzzOne(const std::uint8_t* data, std::size_t size) {
    FuzzFiles files;
    files.Add(u"Vehicles\\Fuzz\\Properties.XML", std::string(reinterpret_cast<const char*>(data), size));
    CarDefinition definition;
    definition.Name = u"Fuzz";
    ReadCarProperties(definition);
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    // Between them the two seeds hold the element kinds, so mutation starts from well-formed
    // nesting.
    seeds.push_back(
        {"looks.XML",
         R"(<Car><Skin Name="Blue" MenuR="255" MenuG="12" ShadowA="0.5"/><Image Name="Menu.KXT"/>)"
         R"(<Camera FOV0="90" Vel1="100" RotLerp1="0.25" ShockLerp0="0.3" RotateAngle1="0.1"/></Car>)"});
    seeds.push_back(
        {"parts.XML",
         R"(<Car><Part Name="1"><PartVariation Name="1" Ref="X"/></Part>)"
         R"(<Decal Name="3" Reference="Plate" Aspect="2.5"><DecalVariation Name="1" Texture="P.KXT"/>)"
         R"(</Decal><EngineSound Name="Idle" File="Idle.wav" Rpm="900"/></Car>)"});
    AddDataSeeds(seeds, "Vehicles", ".XML");
}
