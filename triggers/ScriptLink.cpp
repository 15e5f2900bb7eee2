/*
 * A link works in two steps: PreCache reads the linked script into the owner's scene and keeps the
 * ids of its roots, and OnTrigger later passes the firing on to those ids. With cleanOldScript
 * set, PreCache does nothing and OnTrigger asks the game for a restart instead. The thread's
 * readingChain ties nested links together: each link copies it when constructed, so a later
 * PreCache still knows which scripts led to it.
 */
#include "triggers/ScriptLink.h"

#include "core/Format.h"
#include "core/Logger.h"
#include "core/files/FileProvider.h"
#include "core/files/PathRules.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "triggers/StartTrigger.h"
#include "triggers/TriggerGame.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

const RegistryName kxScriptLinkName("kxScriptLink");

namespace {

// The scripts being read by links on this thread, outermost first; a link read meanwhile keeps a copy.
thread_local std::vector<WString> readingChain;

} // namespace

kxScriptLink::kxScriptLink() {
    HandlerTable<kxScriptLink>::Get().FillOnce([](HandlerTable<kxScriptLink>& table) {
        table.Add(kxTriggerPreCacheName.id, PlainHandler<kxScriptLink, &kxScriptLink::PreCache>);
        table.Add(kxTriggerMessageName.id,
                  SizedHandler<kxScriptLink, std::uint32_t, &kxScriptLink::OnTrigger>);
    });
    chain = readingChain;
}

void kxScriptLink::PreCache() {
    if (cleanOldScript != 0 || preCached != 0) {
        return;
    }
    // Set before the checks below, so a refused or failed read is not tried again.
    preCached = 1;
    if (LeavesItsFolder(scriptName)) {
        LogPrintf("kxScriptLink: refused script name %s", scriptName);
        return;
    }
    TriggerGame* game = TriggerGameOf(header);
    WString path = Format("Scripts\\%s.kxScript", scriptName);
    if (!FileExists(path)) {
        const WString scriptPath = game != nullptr ? game->ScriptPath() : WString();
        // With the game's script at "Maps\Town\a.kxScript" and the name "b", the fallback is
        // "Maps\Town\b.kxScript".
        const std::size_t slash = scriptPath.find_last_of(u'\\');
        path = slash == WString::npos ? Format("%s.kxScript", scriptName)
                                      : Format("%s\\%s.kxScript", scriptPath.substr(0, slash), scriptName);
    }
    // A link that no other link read has an empty chain, so the game's own script is put in front.
    // If A links B and B links A, the link in B holds [A, B], finds A there and stops; without
    // this the two would read each other endlessly.
    std::vector<WString> reading = chain;
    if (reading.empty() && game != nullptr && !game->ScriptPath().empty()) {
        reading.push_back(game->ScriptPath());
    }
    if (std::any_of(reading.begin(), reading.end(),
                    [&](const WString& p) { return EqualsNoCase(p, path); })) {
        LogPrintf("kxScriptLink: %s is already being read", path);
        return;
    }
    SerialReader reader;
    reader.context = header.owner;
    reader.scene = owner;
    for (Factory* factory : CreatableClassFactories()) {
        reader.RegisterFactory(factory);
    }
    reading.push_back(path);
    // Links constructed during Read copy this chain. The second swap puts back the one that was
    // there before, which matters when this read runs inside another link's read.
    std::swap(readingChain, reading);
    std::vector<std::uint32_t> read;
    reader.Read(path, read, READ_FOLLOWS_LINKS);
    std::swap(readingChain, reading);
    reader.Clear();
    if (!read.empty()) {
        roots = std::move(read);
    }
}

void kxScriptLink::OnTrigger(std::uint32_t& value) {
    if (enabled == 0) {
        return;
    }
    const std::uint32_t firer = value;
    NetForward(firer);
    if (cleanOldScript == 0) {
        for (std::size_t i = 0; i < roots.size(); ++i) {
            if (roots[i] == 0 || owner == nullptr) {
                continue;
            }
            if (MessageHandler* root = owner->Find(roots[i])) {
                // A fresh copy for each root, so a handler that writes to its payload cannot
                // change what the next root gets.
                std::uint32_t payload = firer;
                root->HandleMessage(kxTriggerMessageName.id, &payload, sizeof payload, 0);
            }
        }
        return;
    }
    // Checked here too, because PreCache returns before its own check in the replace form.
    if (LeavesItsFolder(scriptName)) {
        LogPrintf("kxScriptLink: refused script name %s", scriptName);
        return;
    }
    if (TriggerGame* game = TriggerGameOf(header)) {
        game->RequestRestart(Format("Scripts\\%s.kxScript", scriptName), true);
    }
}

void kxScriptLink::Save(SerialWriter& writer) {
    writer.WriteString(scriptName);
    WriteByte(writer, cleanOldScript);
    kxTrigger::Save(writer);
}

void kxScriptLink::Load(SerialReader& reader) {
    reader.ReadString(scriptName);
    cleanOldScript = 1;
    // Older content has no such byte; reading one would shift everything kxTrigger::Load reads
    // after it.
    if (reader.dataRevision >= 48) {
        cleanOldScript = ReadByte(reader);
    }
    kxTrigger::Load(reader);
}
