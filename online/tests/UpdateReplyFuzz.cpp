// Fuzz target: the update page's reply as the update check reads it, with a key of the right size, in
// two chunks. Every kept update has a file name the updater takes and a whole signature.
#include "online/updater/Updater.h"
#include "tools/fuzzing/FuzzTarget.h"

void FuzzSeeds(std::vector<FuzzSeed>& seeds) {
    const std::string signature(86, 'A');
    seeds.push_back(
        {"update", "<OnSplitterUpdate><Update MainVer=\"2\" SpecialVer=\"-1\" URL=\"http://h/u/a.run\" "
                   "Signature=\"" +
                       signature + "==\"/></OnSplitterUpdate>"});
    seeds.push_back({"names",
                     "<OnSplitterUpdate><Update MainVer=\"9\" URL=\"../-rf\"/><Update MainVer=\"9\" "
                     "URL=\"a/.hidden\"/></OnSplitterUpdate><OnSplitterLogin><Update/></OnSplitterLogin>"});
    seeds.push_back({"outside", "<Other><Update MainVer=\"5\" URL=\"x\"/></Other><Update/>"});
}

void FuzzOne(const std::uint8_t* data, std::size_t size) {
    UpdateCheckClient client(1, 0, u"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    client.Reset();
    const char* bytes = reinterpret_cast<const char*>(data);
    client.Parse(bytes, size / 2);
    client.Parse(bytes + size / 2, size - size / 2);
    if (client.urls.size() != client.updates.size() ||
        client.updates.size() > UpdateCheckClient::MAX_UPDATES) {
        __builtin_trap();
    }
    for (const UpdateEntry& update : client.updates) {
        if (UpdateFileName(update.url) != update.fileName || update.fileName.empty() ||
            update.signature.size() != 64) {
            __builtin_trap();
        }
    }
}
