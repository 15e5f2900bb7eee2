// Fuzz target: the profile store's INI reader. Whatever the file holds, reading it, writing it back and
// reading that again keeps every section and its number of entries.
#include "platform/mfc/Testing.h"
#include "tools/fuzzing/FuzzTarget.h"

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    seeds.push_back(
        {"recent", "[Recent File List]\nFile1=/home/a/Mission.kxScript\nFile2=/tmp/B.kxScript\n"});
    seeds.push_back(
        {"sections", "; comment\n[Settings]\nPreviewPages=1\n\n[ Other ]\nkey = value=with=equals\n"});
    seeds.push_back({"broken", "File1=before any section\n[unclosed\n=novalue\n[]\n\r\n[x]\ny\r\n"});
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    if (!mfc::scripted::ProfileRoundTrip(reinterpret_cast<const char*>(data), size)) {
        __builtin_trap();
    }
}
