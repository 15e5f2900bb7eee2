#pragma once
// The base of every trigger and script command: its header, its links (scene ids of the triggers it
// fires), the six base handlers, the firing operations and the forwarding of a firing to network
// clients. Triggers run on the thread of their game.

#include "core/EngineString.h"
#include "core/Math.h"
#include "core/NameId.h"
#include "core/objects/EngineObject.h"
#include "core/objects/PayloadAs.h"
#include "core/triggers/TriggerOwner.h"

#include <cstdint>
#include <vector>

class Scene;
class SerialReader;
class SerialWriter;

extern const RegistryName kxTriggerName;
// kxTriggerMessage is the factory list's (core/objects/CreatableClasses.h).
extern const RegistryName kxTriggerAlternateMessageName;
extern const RegistryName kxTriggerDelayName;
extern const RegistryName kxTriggerResetName;
extern const RegistryName kxTriggerEnableName;
extern const RegistryName kxTriggerDisableName;
extern const RegistryName kxTriggerEnabledName;
extern const RegistryName kxTriggerDestroyName;
extern const RegistryName kxTriggerPreCacheName;
extern const RegistryName kxGetTriggerTargetName;
extern const RegistryName kxTriggerOrientationName;
extern const RegistryName kxTriggerTextName;

// Carried by every trigger (and by the script parameters, which are no kxTrigger).
struct TriggerHeader {
    TriggerOwner* owner = nullptr;       // the game that read the script; null outside a game
    std::int32_t rect[4] = {0, 0, 0, 0}; // the editor's node rectangle: left, top, right, bottom
};

// The receiver appends the scene ids it stands for.
struct kxGetTriggerTarget {
    kxGetTriggerTarget();

    std::vector<std::uint32_t> ids;
};

// The receiver writes its placement.
struct kxTriggerOrientation {
    kxTriggerOrientation();

    Vec3 position;
    Quat rotation{0.0f, 0.0f, 0.0f, 1.0f};
};

// The receiver writes the text a HUD element shows; each receiver defines its modes.
struct kxTriggerText {
    kxTriggerText();

    WString text;
    std::uint32_t mode = 0;
};

// The triggers made on this thread while it is set are local (they fire on a network client too). The
// loading screen sets it around the later scripts of a game. One value per thread.
extern thread_local std::uint8_t LocalScriptLoad;

// The firing core: sends kxTriggerMessage (TriggerFireAlternates: kxTriggerAlternateMessage) with the
// value to each link found in the scene; the links that handle kxTriggerDelay go last. On a pure
// network client nothing is sent unless force is set. While it sends, the scene holds back the deletion
// of objects released by a receiver (they go after the scene's next broadcast, or with the scene).
void TriggerFireTargets(const TriggerHeader& header, Scene* scene, std::uint32_t value,
                        const std::vector<std::uint32_t>& links, std::uint8_t force);
void TriggerFireAlternates(const TriggerHeader& header, Scene* scene, std::uint32_t value,
                           const std::vector<std::uint32_t>& links, std::uint8_t force);

// The loop guard of the trigger classes: every message a trigger receives, whoever sends it and
// however, passes it (the dispatch below), so a script whose triggers send to each other in a loop is
// cut instead of overflowing the stack. A chain is a message received at no
// nesting and all the messages triggers receive while it runs. A trigger is refused a message received
// nested MAX_TRIGGER_NESTING triggers deep (the sender goes on with its next send), and once a chain has
// counted MAX_TRIGGER_CHAIN_SENDS messages it refuses the rest. The first cut of a chain logs the
// trigger refused, each trigger once. The dump's load and save messages pass uncounted. One state per
// thread.
inline constexpr int MAX_TRIGGER_NESTING = 256;
inline constexpr std::uint32_t MAX_TRIGGER_CHAIN_SENDS = 100000;

class TriggerLoopGuard {
public:
    // Receiver: a trigger class with a `loopCutLogged` byte.
    template <typename Receiver>
    TriggerLoopGuard(Receiver& receiver, NameId messageId)
        : TriggerLoopGuard(static_cast<MessageHandler&>(receiver), receiver.loopCutLogged, messageId) {}
    TriggerLoopGuard(MessageHandler& receiver, std::uint8_t& cutLogged, NameId messageId);
    ~TriggerLoopGuard();
    TriggerLoopGuard(const TriggerLoopGuard&) = delete;
    TriggerLoopGuard& operator=(const TriggerLoopGuard&) = delete;

    bool Admitted() const { return admitted; }

private:
    bool admitted = true;
    bool nested = false;
};

// A trigger that cuts a loop through itself by its own rule logs it as the guard does: once per
// trigger, "Trigger chain loops back into <class> <id>: cut".
void LogTriggerLoopCut(const MessageHandler& trigger, std::uint8_t& cutLogged);

// Asks the link what it stands for: an empty kxGetTriggerTarget sent to it. `handled` is false when
// the link is 0, missing or does not answer.
struct LinkAnswer {
    std::vector<std::uint32_t> ids;
    bool handled = false;
    // The last id of the answer, 0 when it is empty.
    std::uint32_t Last() const { return ids.empty() ? 0 : ids.back(); }
};
LinkAnswer AskLink(Scene* scene, std::uint32_t link);

// A one-byte message to the object of that id in the scene; false when it is missing or did not
// handle it.
bool SendOneByte(Scene* scene, std::uint32_t sceneId, NameId messageId, std::uint8_t value = 0);

class kxTrigger : public EngineObject<kxTrigger, MessageHandler, kxTriggerName> {
public:
    kxTrigger();
    ~kxTrigger() override = default;

    using MessageHandler::Release;
    // The base handlers.
    virtual void Release(void* payload);
    virtual void Enable(void* payload);
    virtual void Disable(void* payload);
    virtual void IsEnabled(void* payload);
    // The base record: rect, the link count and one object reference per link. A class with fields
    // writes (reads) them first and then calls these.
    virtual void Save(SerialWriter& writer);
    virtual void Load(SerialReader& reader);

    // The firing operations; the scene is the trigger's own.
    void FireTargets(std::uint8_t force);
    void FireTargetsWith(std::uint32_t value, std::uint8_t force);
    void FireLinksAsSelf(const std::vector<std::uint32_t>& links, std::uint8_t force);
    void FireLinks(std::uint32_t value, const std::vector<std::uint32_t>& links, std::uint8_t force);
    void FireAlternateLinks(const std::vector<std::uint32_t>& links, std::uint8_t force);
    void FireAlternateLinksWith(std::uint32_t value, const std::vector<std::uint32_t>& links,
                                std::uint8_t force);

    // On a host that plays no replay: kxTriggerMessage with the value to that object id on every
    // connection. Else (and without an owner) nothing.
    static void NetForwardTrigger(const TriggerHeader& header, std::uint32_t objectId, std::uint32_t value);
    void NetForward(std::uint32_t value) { NetForwardTrigger(header, id, value); }

    TriggerHeader header;
    std::uint8_t enabled = 1;
    std::uint8_t local = 0;
    std::vector<std::uint32_t> targets;
    // Set once the loop guard has logged cutting a chain at this trigger.
    std::uint8_t loopCutLogged = 0;
};

// What every trigger class derives from below its own engine-object part: kxTrigger.
class kxTriggerClassBase : public kxTrigger {};

// The engine-object part of every trigger class T (EngineObject<T, kxTrigger, Name>): the usual class
// queries and dispatch (over kxTriggerClassBase, which is kxTrigger), with the loop guard in front of
// every message the trigger receives.
template <typename T, const RegistryName& Name>
class EngineObject<T, kxTrigger, Name> : public EngineObject<T, kxTriggerClassBase, Name> {
public:
    using Chain = EngineObject<T, kxTriggerClassBase, Name>;
    using Chain::Chain;

    std::uint32_t HandleMessage(NameId messageId, void* payload, std::uint32_t size,
                                std::uint32_t flags) override {
        TriggerLoopGuard guard(static_cast<T&>(*this), messageId);
        return guard.Admitted() ? Chain::HandleMessage(messageId, payload, size, flags) : 0;
    }
};

// The handler adaptors of the tables: a member operation taking the payload (size and flags dropped);
// SizedHandler (core/objects/PayloadAs.h) drops a payload shorter than its record.
template <typename T, void (T::*Operation)(void*)>
void TriggerHandler(T& object, void* payload, std::uint32_t, std::uint32_t) {
    (object.*Operation)(payload);
}
// A handler whose payload is not read.
template <typename T, void (T::*Operation)()>
void PlainHandler(T& object, void*, std::uint32_t, std::uint32_t) {
    (object.*Operation)();
}

// A one-byte field of a record; 0 once the read failed.
std::uint8_t ReadByte(SerialReader& reader);
void WriteByte(SerialWriter& writer, std::uint8_t value);
