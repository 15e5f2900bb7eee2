/*
 * Sends trigger messages along links between objects of a scene and receives them in turn. The
 * firing operations end in FireCore, which calls each target's HandleMessage directly, so a
 * trigger that fires on receipt nests inside its sender's call. TriggerLoopGuard bounds that
 * nesting with counters kept per thread. A kxTrigger gets its handler table and local flag at
 * construction, then its owner, rectangle and links from Load, so its own targets can be fired
 * once it has been loaded. NetForwardTrigger passes a firing on from a host to the connections.
 */
#include "core/triggers/Trigger.h"

#include "core/Logger.h"
#include "core/files/ReadStream.h"
#include "core/files/WriteStream.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"

#include <atomic>

const RegistryName kxTriggerName("kxTrigger");
const RegistryName kxTriggerAlternateMessageName("kxTriggerAlternateMessage");
const RegistryName kxTriggerDelayName("kxTriggerDelay");
const RegistryName kxTriggerResetName("kxTriggerReset");
const RegistryName kxTriggerEnableName("kxTriggerEnable");
const RegistryName kxTriggerDisableName("kxTriggerDisable");
const RegistryName kxTriggerEnabledName("kxTriggerEnabled");
const RegistryName kxTriggerDestroyName("kxTriggerDestroy");
const RegistryName kxTriggerPreCacheName("kxTriggerPreCache");
const RegistryName kxGetTriggerTargetName("kxGetTriggerTarget");
const RegistryName kxTriggerOrientationName("kxTriggerOrientation");
const RegistryName kxTriggerTextName("kxTriggerText");

thread_local std::uint8_t LocalScriptLoad = 0;

namespace {

// The names the firing and forwarding send, entered in the registry once.
void RegisterProtocolNames() {
    static std::atomic<bool> done{false};
    // The acquire here pairs with the release store at the end: a thread that reads true also sees
    // the registrations made before it. Threads that arrive earlier all run the calls below,
    // sharing one flag per name.
    if (done.load(std::memory_order_acquire)) {
        return;
    }
    static std::atomic<bool> flags[5];
    RegisterNameOnce(flags[0], kxTriggerMessageName);
    RegisterNameOnce(flags[1], kxTriggerAlternateMessageName);
    RegisterNameOnce(flags[2], kxTriggerDelayName);
    RegisterNameOnce(flags[3], kxTriggerResetName);
    RegisterNameOnce(flags[4], kxTriggerEnabledName);
    done.store(true, std::memory_order_release);
}

void FireCore(const TriggerHeader& header, Scene* scene, NameId messageId, std::uint32_t value,
              const std::vector<std::uint32_t>& links, std::uint8_t force) {
    RegisterProtocolNames();
    const TriggerOwner* owner = header.owner;
    // A machine with client space but no host space stays silent, as its host forwards firings to
    // it. A host that also has client space fires, and so does a trigger with a null owner.
    if (owner != nullptr && !owner->HasHostSpace() && owner->HasClientSpace() && force == 0) {
        return;
    }
    if (scene == nullptr) {
        return;
    }
    // A receiver may release this trigger or a later target: the scene keeps them until it next
    // flushes, so neither `links` nor a target dies under this loop.
    ++scene->depth;
    // First pass: targets that leave kxTriggerDelay unhandled get the message now. With links A,
    // B, C where B handles the probe, the order of delivery is A, C, B. An id listed twice is sent
    // to twice.
    for (std::size_t i = 0; i < links.size(); ++i) {
        MessageHandler* target = scene->Find(links[i]);
        if (target == nullptr) {
            continue;
        }
        // The probe is a copy, so a receiver that writes into its payload cannot change `force`
        // for the targets after it.
        std::uint8_t probe = force;
        if (target->HandleMessage(kxTriggerDelayName.id, &probe, 1, 0) != 0) {
            continue;
        }
        // The probe runs the target's code, which may change the scene, so the id is looked up
        // again instead of reusing the pointer.
        if (MessageHandler* again = scene->Find(links[i])) {
            std::uint32_t payload = value;
            again->HandleMessage(messageId, &payload, sizeof payload, 0);
        }
    }
    // Second pass: the lookup and the probe are repeated, because the messages of the first pass
    // may have removed or changed targets.
    for (std::size_t i = 0; i < links.size(); ++i) {
        MessageHandler* target = scene->Find(links[i]);
        if (target == nullptr) {
            continue;
        }
        std::uint8_t probe = force;
        if (target->HandleMessage(kxTriggerDelayName.id, &probe, 1, 0) != 0) {
            std::uint32_t payload = value;
            target->HandleMessage(messageId, &payload, sizeof payload, 0);
        }
    }
    --scene->depth;
}

// The chain being received on this thread.
struct LoopState {
    // Triggers now inside HandleMessage on this thread; 0 means that the next message starts a new
    // chain.
    int nesting = 0;
    std::uint32_t sends = 0;
    // Set by the message limit, not by the nesting limit: a chain that is too deep loses its
    // deepest sends and goes on, one that is too long stops taking messages.
    bool cut = false;
    bool logged = false;
};
thread_local LoopState loopState;

// The first cut of a chain, each trigger once: a chain whose first cut was logged before (the same
// loop run again) logs nothing.
void LogCut(const MessageHandler& trigger, std::uint8_t& cutLogged, bool tooLong) {
    if (loopState.logged) {
        return;
    }
    loopState.logged = true;
    if (cutLogged != 0) {
        return;
    }
    cutLogged = 1;
    if (tooLong) {
        LogPrintf("Trigger chain too long (more than %u messages): %s %u cut", MAX_TRIGGER_CHAIN_SENDS,
                  trigger.GetClassName(), trigger.id);
    } else {
        LogPrintf("Trigger chain nested too deep (more than %d triggers): %s %u cut", MAX_TRIGGER_NESTING,
                  trigger.GetClassName(), trigger.id);
    }
}

} // namespace

TriggerLoopGuard::TriggerLoopGuard(MessageHandler& receiver, std::uint8_t& cutLogged, NameId messageId) {
    // `nested` stays false on this path, so the destructor leaves the count alone.
    if (messageId == kxSerializeLoadName.id || messageId == kxSerializeSaveName.id) {
        return;
    }
    LoopState& state = loopState;
    // State left by the previous chain, a cut included, is cleared here and not when that chain
    // ends.
    if (state.nesting == 0) {
        state = LoopState{};
    }
    if (state.cut) {
        admitted = false;
        return;
    }
    // Message 100000 is admitted and 100001 is refused. Delay probes count too: a link to a
    // trigger costs FireCore three messages, two probes and the firing itself, so about 33000 such
    // links use up a chain.
    if (++state.sends > MAX_TRIGGER_CHAIN_SENDS) {
        state.cut = true;
        admitted = false;
        LogCut(receiver, cutLogged, true);
        return;
    }
    // At nesting 255 the message is admitted and makes it 256; at 256 it is refused. The refused
    // message has already been added to `sends`.
    if (state.nesting >= MAX_TRIGGER_NESTING) {
        admitted = false;
        LogCut(receiver, cutLogged, false);
        return;
    }
    ++state.nesting;
    nested = true;
}

TriggerLoopGuard::~TriggerLoopGuard() {
    // Refused and uncounted messages never raised the nesting, so lowering it for them would make
    // the chain look finished too early.
    if (nested) {
        --loopState.nesting;
    }
}

void LogTriggerLoopCut(const MessageHandler& trigger, std::uint8_t& cutLogged) {
    if (cutLogged != 0) {
        return;
    }
    cutLogged = 1;
    LogPrintf("Trigger chain loops back into %s %u: cut", trigger.GetClassName(), trigger.id);
}

kxGetTriggerTarget::kxGetTriggerTarget() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxGetTriggerTargetName);
}

kxTriggerOrientation::kxTriggerOrientation() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxTriggerOrientationName);
}

kxTriggerText::kxTriggerText() {
    static std::atomic<bool> registered{false};
    RegisterNameOnce(registered, kxTriggerTextName);
}

void TriggerFireTargets(const TriggerHeader& header, Scene* scene, std::uint32_t value,
                        const std::vector<std::uint32_t>& links, std::uint8_t force) {
    FireCore(header, scene, kxTriggerMessageName.id, value, links, force);
}

void TriggerFireAlternates(const TriggerHeader& header, Scene* scene, std::uint32_t value,
                           const std::vector<std::uint32_t>& links, std::uint8_t force) {
    FireCore(header, scene, kxTriggerAlternateMessageName.id, value, links, force);
}

LinkAnswer AskLink(Scene* scene, std::uint32_t link) {
    LinkAnswer answer;
    MessageHandler* target = scene != nullptr ? scene->Find(link) : nullptr;
    if (target == nullptr) {
        return answer;
    }
    // The receiver fills this object in place through the payload pointer, so the ids are moved
    // out after the call returns.
    kxGetTriggerTarget ask;
    answer.handled = target->HandleMessage(kxGetTriggerTargetName.id, &ask, sizeof ask, 0) != 0;
    answer.ids = std::move(ask.ids);
    return answer;
}

bool SendOneByte(Scene* scene, std::uint32_t sceneId, NameId messageId, std::uint8_t value) {
    MessageHandler* target = scene != nullptr ? scene->Find(sceneId) : nullptr;
    // The payload is this function's own copy: a byte the receiver writes back, as IsEnabled does,
    // is lost, and the caller learns just whether the message was handled.
    return target != nullptr && target->HandleMessage(messageId, &value, 1, 0) != 0;
}

kxTrigger::kxTrigger() {
    HandlerTable<kxTrigger>::Get().FillOnce([](HandlerTable<kxTrigger>& table) {
        // These entries point to virtual members, so a derived class that overrides one is reached
        // through the same entry.
        table.Add(kxTriggerDestroyName.id, TriggerHandler<kxTrigger, &kxTrigger::Release>);
        table.Add(kxTriggerEnableName.id, TriggerHandler<kxTrigger, &kxTrigger::Enable>);
        table.Add(kxTriggerDisableName.id, TriggerHandler<kxTrigger, &kxTrigger::Disable>);
        table.Add(kxTriggerEnabledName.id, TriggerHandler<kxTrigger, &kxTrigger::IsEnabled>);
        table.Add(kxSerializeLoadName.id, [](kxTrigger& self, void* payload, std::uint32_t, std::uint32_t) {
            if (payload != nullptr) {
                self.Load(*static_cast<SerialReader*>(payload));
            }
        });
        table.Add(kxSerializeSaveName.id, [](kxTrigger& self, void* payload, std::uint32_t, std::uint32_t) {
            if (payload != nullptr) {
                self.Save(*static_cast<SerialWriter*>(payload));
            }
        });
    });
    // Taken once, at construction: changing LocalScriptLoad later does not affect triggers that
    // already exist.
    local = LocalScriptLoad;
}

void kxTrigger::Release(void*) {
    MessageHandler::Release();
}

void kxTrigger::Enable(void*) {
    // This sets the byte and no more. The firing operations below do not read it, so a class that
    // must stay quiet while disabled has to test it before firing.
    enabled = 1;
}

void kxTrigger::Disable(void*) {
    enabled = 0;
}

void kxTrigger::IsEnabled(void* payload) {
    if (payload != nullptr) {
        *static_cast<std::uint8_t*>(payload) = enabled;
    }
}

void kxTrigger::Save(SerialWriter& writer) {
    // Load reads these fields back in the same order, so the two must change together. `enabled`
    // and `local` are not part of the record; a loaded trigger keeps the values from its
    // construction.
    for (std::int32_t word : header.rect) {
        writer.PutSwapped(static_cast<std::uint32_t>(word));
    }
    writer.PutSwapped(static_cast<std::uint32_t>(targets.size()));
    for (std::uint32_t link : targets) {
        writer.WriteObject(link);
    }
}

void kxTrigger::Load(SerialReader& reader) {
    // The cast is unchecked: whoever sets up the reader must put a TriggerOwner or null in its
    // context.
    header.owner = static_cast<TriggerOwner*>(reader.context);
    for (std::int32_t& word : header.rect) {
        word = static_cast<std::int32_t>(reader.ReadU32());
    }
    // The vector gets its full size first, since ReadObject fills each element by reference. Links
    // held before are dropped.
    targets.assign(reader.ReadCount(4), 0);
    for (std::uint32_t& link : targets) {
        reader.ReadObject(link);
    }
}

void kxTrigger::FireTargets(std::uint8_t force) {
    // `owner` is the scene this trigger is in, while header.owner is the game. A local trigger
    // turns force 0 into 1 and so fires on a pure client as well.
    TriggerFireTargets(header, owner, id, targets, force | local);
}

void kxTrigger::FireTargetsWith(std::uint32_t value, std::uint8_t force) {
    TriggerFireTargets(header, owner, value, targets, force | local);
}

void kxTrigger::FireLinksAsSelf(const std::vector<std::uint32_t>& links, std::uint8_t force) {
    // Unlike FireTargets, the operations on passed links do not add `local`: the caller includes
    // it in `force` if it is wanted.
    TriggerFireTargets(header, owner, id, links, force);
}

void kxTrigger::FireLinks(std::uint32_t value, const std::vector<std::uint32_t>& links, std::uint8_t force) {
    TriggerFireTargets(header, owner, value, links, force);
}

void kxTrigger::FireAlternateLinks(const std::vector<std::uint32_t>& links, std::uint8_t force) {
    TriggerFireAlternates(header, owner, id, links, force);
}

void kxTrigger::FireAlternateLinksWith(std::uint32_t value, const std::vector<std::uint32_t>& links,
                                       std::uint8_t force) {
    TriggerFireAlternates(header, owner, value, links, force);
}

void kxTrigger::NetForwardTrigger(const TriggerHeader& header, std::uint32_t objectId, std::uint32_t value) {
    TriggerOwner* owner = header.owner;
    if (owner == nullptr || !owner->HasHostSpace() || owner->ReplayPlaying()) {
        return;
    }
    RegisterProtocolNames();
    // Same message id and 32-bit payload as FireCore sends, so the object on the other side
    // receives it like a firing from its own scene.
    owner->SendToAllConnections(objectId, kxTriggerMessageName.id, &value, sizeof value);
}

std::uint8_t ReadByte(SerialReader& reader) {
    // A failed reader is not read further, and the caller gets 0 as if that were the stored byte.
    if (reader.Failed() || reader.stream == nullptr) {
        return 0;
    }
    return reader.stream->ReadU8();
}

void WriteByte(SerialWriter& writer, std::uint8_t value) {
    if (writer.stream != nullptr) {
        writer.stream->WriteU8(value);
    }
}
