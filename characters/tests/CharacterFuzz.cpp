// Fuzz target: a character definition ("Characters\Fuzz.KXC") read from memory with a skeleton of
// four bones, a standing animation and a fight move in its folder.
#include "characters/CharacterDefinition.h"
#include "characters/tests/CharacterTestFiles.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"
#include "tools/fuzzing/FuzzWriteFolder.h"

namespace {

// Builds a definition file in the given format version. One joint carries an angle limit from -45
// to 90 and the other two keep the default settings, so a seed holds both forms.
chartest::CharacterFile Runner(std::uint32_t version) {
    chartest::CharacterFile file;
    file.version = version;
    RagdollJoint limited;
    limited.LimitAngle1 = 1;
    limited.MinAngle1 = -45.0f;
    limited.MaxAngle1 = 90.0f;
    file.joints = {
        {"Root", "Spine", limited}, {"Spine", "Head", RagdollJoint()}, {"Tail", "Fin", RagdollJoint()}};
    // Punch.xml is among the files FuzzOne adds and Missing.xml is not, so a seed names one action
    // that can be found and one that cannot.
    file.actions = {"Characters\\Fuzz\\Punch.xml", "Missing.xml"};
    return file;
}

} // namespace

// The static strings are built on the first call and reused; the file set and the definition are
// local to each call, so between runs only the bytes of Fuzz.KXC differ.
void FuzzOne(const std::uint8_t* data, std::size_t size) {
    static const std::string skeleton = chartest::FourBoneSkeleton();
    static const std::string stand = chartest::SmallAnimation();
    FuzzFiles files;
    files.Add(u"Characters\\Fuzz.KXC", std::string(reinterpret_cast<const char*>(data), size));
    files.Add(u"Characters\\Fuzz\\Body.KXSK", skeleton);
    files.Add(u"Characters\\Fuzz\\Stand0.KXA", stand);
    files.Add(u"Characters\\Fuzz\\Punch.xml",
              R"(<Move Key="AK_HIPUNCH" Begin="Characters\Fuzz\Stand0.KXA" DamageBone="Head"/>)");
    CharacterDefinition definition;
    LoadCharacterDefinition(definition, u"Fuzz.KXC");
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    for (std::uint32_t version : {0u, 1u, 2u}) {
        seeds.push_back({"v" + std::to_string(version) + ".KXC", Runner(version).Write()});
    }
    FuzzWriteFolder folder;
    folder.Write("Characters/Written/Body.KXSK", chartest::FourBoneSkeleton());
    CharacterDefinition written;
    written.Name = u"Written";
    written.Folder = u"Characters\\Written";
    written.BoneNames = {u"Root", u"Spine"};
    written.Joints.push_back({u"Root", u"Spine"});
    written.ActionFiles = {u"Characters\\Written\\Kick.xml"};
    // This seed comes from the program's own writer. If the write fails it is left out and the
    // remaining seeds are still added.
    if (WriteCharacterDefinition(written)) {
        seeds.push_back({"Written.KXC", folder.Read("Characters/Written.KXC")});
    }
    AddDataSeeds(seeds, "Characters", ".KXC");
}
