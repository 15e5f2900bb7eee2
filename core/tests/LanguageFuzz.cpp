// Fuzz target: a language file read from memory, texts looked up.
#include "core/Language.h"
#include "tools/fuzzing/FuzzFiles.h"
#include "tools/fuzzing/FuzzTarget.h"

// The bytes become an in-memory file, so the ordinary loader parses them. The lookup runs even if
// nothing was loaded.
void FuzzOne(const std::uint8_t* data, std::size_t size) {
    FuzzFiles files;
    files.Add(u"Misc\\Fuzz.KXL", std::string(reinterpret_cast<const char*>(data), size));
    TextTable table;
    Language language(u"Misc\\Fuzz.KXL", table);
    language.GetText(1);
}

// One seed for each file kind; the narrow one repeats key 1 to reach duplicate handling.
void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    seeds.push_back({"narrow.KXL", LanguageFileBytes(0, {{1, u"One"}, {2, u"Caf\u00E9"}, {1, u"Again"}})});
    seeds.push_back({"wide.KXL", LanguageFileBytes(1, {{7, u"\u0416\u00E9\u4E2D"}, {8, u"Plain"}})});
}
