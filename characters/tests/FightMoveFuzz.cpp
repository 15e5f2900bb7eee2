// Fuzz target: a fight-move file read from memory for a definition of three bones. The input splits at
// its first NUL byte into "Moves\Fuzz.xml" and "Moves\Combo.xml", which the first may name.
#include "characters/CharacterDefinition.h"
#include "characters/FightMove.h"
#include "characters/tests/CharacterTestFiles.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"

// Every input gets its own file set and definition, so moves parsed from one input cannot reach
// the next. With the bytes "ab", NUL, "cd" the split is at 2 and the files hold "ab" and "cd".
// With no NUL the whole input is the first file and the second is empty.
void FuzzOne(const std::uint8_t* data, std::size_t size) {
    // Built once and reused, since it does not depend on the input. Its bone ArmR is one of the
    // three names given to the definition below.
    static const std::string swing = chartest::SmallAnimation(u"ArmR");
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t split = bytes.find('\0');
    FuzzFiles files;
    files.Add(u"Moves\\Fuzz.xml", bytes.substr(0, split));
    files.Add(u"Moves\\Combo.xml", split == std::string::npos ? std::string() : bytes.substr(split + 1));
    files.Add(u"Anims\\Swing.KXA", swing);
    CharacterDefinition definition;
    definition.BoneNames = {u"Root", u"ArmR", u"FootL"};
    // The second load may meet a file that the first has already reached as a combo.
    LoadFightMove(definition, u"Moves\\Fuzz.xml", definition.Moves);
    LoadFightMove(definition, u"Moves\\Combo.xml", definition.Moves);
}

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    seeds.push_back({"kick.xml",
                     R"(<Move Key="AK_LOPUNCH" KeyModifier="AK_RUN" Damage="3" Begin="Anims\Swing.KXA">)"
                     R"(<Inner><Part key="AK_HIKICK" KEYMODIFIER="AK_JUMP" Force="2.5" RagdollTime="1.5e0")"
                     R"( Damage="12.5" End="Anims\Swing.KXA" BeginSound="Hit.wav" HitSound="Thud.wav"/>)"
                     R"(</Inner><Part Begin="Anims\Missing.KXA" DamageBone="FootL"/></Move>)"});
    // The first literal must become a std::string before the NUL is added: adding a character to a
    // bare literal would only move its pointer. The two moves name each other, so this seed starts
    // the fuzzer on a combo cycle.
    seeds.push_back({"combo.xml", std::string(R"(<Move Key="AK_HIKICK" Combo="Moves\Combo.xml"/>)") + '\0' +
                                      R"(<Move Key="AK_LOKICK"><Part Combo="Moves\Fuzz.xml"/></Move>)"});
    std::vector<FuzzSeed> moves;
    AddDataSeeds(moves, "Characters", ".xml");
    for (const FuzzSeed& move : moves) {
        seeds.push_back({move.name, move.bytes});
        seeds.push_back({"with-" + move.name, move.bytes + '\0' + move.bytes});
    }
}
