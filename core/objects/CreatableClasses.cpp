/*
 * Keeps one process-wide list of factory slots, one for each name in a fixed table, and runs
 * mission scripts through it. Subsystems fill the slots by class name with create functions, and
 * the dump reader gets the same slots as plain factories to make objects from. Loading a script
 * reads it into a temporary scene, sends each root it can find a trigger message and deletes the
 * scene. The slots are made on first use, so a subsystem may register before anything else has
 * touched the list.
 */
#include "core/objects/CreatableClasses.h"

#include "core/Logger.h"
#include "core/files/FileProvider.h"
#include "core/objects/HostSpace.h"
#include "core/objects/MessageHandler.h"
#include "core/objects/Scene.h"
#include "core/objects/SerialReader.h"

#include <atomic>
#include <cstring>

const RegistryName kxTriggerMessageName("kxTriggerMessage");

namespace {

// The table order of the factory list. The last three are made only by the mission editor's nodes.
constexpr const char* CREATABLE_CLASS_NAMES[CREATABLE_CLASS_COUNT] = {
    "kxCreateAIDriver",    "kxCreateCamera",     "kxCreateCar",
    "kxCreateHumanDriver", "kxCreatePed",        "kxCreateSound",
    "kxDestroyAIDriver",   "kxDestroyEntity",    "kxResetTrigger",
    "kxEnableTrigger",     "kxDisableTrigger",   "kxCountTrigger",
    "kxDummyTrigger",      "kxKeyTrigger",       "kxVolumeTrigger",
    "kxRandomTrigger",     "kxDelayTrigger",     "kxTimeTrigger",
    "kxCreateTextMessage", "kxEndGame",          "kxDestroySound",
    "kxStartTrigger",      "kxEnterEvent",       "kxLeaveEvent",
    "kxEntityKilledEvent", "kxCutSceneBars",     "kxScreenImage",
    "kxTriggerTarget",     "kxGiveItem",         "kxControlItem",
    "kxHUDLink",           "kxShowModel",        "kxScriptLink",
    "kxScriptClean",       "kxTimeScalar",       "kxHurtEntity",
    "kxModifyPed",         "kxCompareTrigger",   "kxTextNote",
    "kxSpawnTraffic",      "kxSpawnPedestrians", "kxPlayMusic",
    "kxLoadSky",           "kxSpawnBoss",        "kxScriptParameter",
    "kxMPCreateCar",       "kxMPScoreMenu",      "kxMPAction",
    "kxEntityCache",       "kxCheckpoint",       "kxFinish",
    "kxRushCreatePlayer",  "kxRushEndGame",      "kxRushStart",
    "kxBuildingTrigger",   "kxCreateChopper",    "kxCreateShip",
    "kxCreateAirplane",    "kxCreateCharacter",  "kxCreateAI",
    "kxCreateSpotLight",   "kxGlobalLighting",   "kxCreatePostEffect",
    "kxPlayerCarTrigger",  "kxCreateFastLight",  "kxLightingSettings",
    "kxDamageTrigger",     "kxRespawnEntity",    "kxRemoveEntity",
    "kxHideEntity",        "kxScriptSync",       "kxCreateChopperAI",
    "kxNearEvent",         "kxModifyCharacter",  "kxCreateCharacterAI",
};

// One slot of the list: its class id and the create function its owner registered.
class CreatableSlot : public Factory {
public:
    void SetClass(const char* name) {
        className = name;
        classId = HashName(name);
        // Editor saves store spot lights under the runtime light's id.
        if (std::strcmp(name, "kxCreateSpotLight") == 0) {
            aliasId = HashName("kxSpotLight");
        }
    }
    // The acquire load pairs with the release store in RegisterCreatableClass, so a thread that
    // sees the function also sees what was written before it was registered.
    MessageHandler* Create() override {
        CreateFunction function = create.load(std::memory_order_acquire);
        return function != nullptr ? function() : nullptr;
    }

    const char* className = "";
    std::atomic<CreateFunction> create{nullptr};
};

std::vector<Factory*>& FactoryList() {
    // The slots live as long as the program.
    static CreatableSlot slotStorage[CREATABLE_CLASS_COUNT];
    // A static local is initialised once even when several threads arrive together. Nothing here
    // changes the list afterwards, so the pointers handed out stay valid.
    static std::vector<Factory*> list = [] {
        std::vector<Factory*> slots;
        for (std::size_t i = 0; i < CREATABLE_CLASS_COUNT; ++i) {
            slotStorage[i].SetClass(CREATABLE_CLASS_NAMES[i]);
            slots.push_back(&slotStorage[i]);
        }
        return slots;
    }();
    return list;
}

std::atomic<bool> triggerMessageRegistered{false};

} // namespace

void RegisterCreatableClasses() {
    FactoryList();
}

const std::vector<Factory*>& CreatableClassFactories() {
    return FactoryList();
}

bool RegisterCreatableClass(const char* className, CreateFunction create) {
    for (Factory* factory : FactoryList()) {
        // The downcast holds because FactoryList puts nothing but CreatableSlot objects in the
        // list.
        auto* slot = static_cast<CreatableSlot*>(factory);
        if (std::strcmp(slot->className, className) == 0) {
            slot->create.store(create, std::memory_order_release);
            return true;
        }
    }
    LogPrintf("RegisterCreatableClass: %S is not a creatable class", className);
    return false;
}

bool LoadScriptDump(const WString& path) {
    RegisterCreatableClasses();
    if (!FileExists(path)) {
        return false;
    }
    // This function owns the space, so any path past the null check has to reach the delete at the
    // end.
    Scene* space = CreateHostSpace();
    if (space == nullptr) {
        LogPrintf("LoadScriptDump: no object space to load %s into", path);
        return false;
    }
    std::vector<std::uint32_t> roots;
    {
        // The reader lives only in this block and is gone before the first message is sent; the
        // roots leave it as ids, not as pointers.
        SerialReader reader;
        reader.scene = space;
        reader.context = nullptr;
        for (Factory* factory : CreatableClassFactories()) {
            reader.RegisterFactory(factory);
        }
        reader.Read(path, roots, 0);
        reader.Clear();
    }
    RegisterNameOnce(triggerMessageRegistered, kxTriggerMessageName);
    for (std::uint32_t rootId : roots) {
        // Each root is looked up just before its message, because the handler of an earlier root
        // may have destroyed it. Find then gives null and the root is skipped.
        if (MessageHandler* root = space->Find(rootId)) {
            // Set anew for each root, since the handler gets a writable pointer to it.
            std::uint32_t sender = 0;
            root->HandleMessage(kxTriggerMessageName.id, &sender, sizeof sender, 0);
        }
    }
    delete space;
    return true;
}
