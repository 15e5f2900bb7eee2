#pragma once
// The node types that put things into the world: Create AI Driver, Create Driver Trigger (the palette's
// "Create Human Driver"), Create Sound, Create Pedestrian and Modify Ped. The running game places a
// sound and a pedestrian; a pedestrian then faces the other way from the camera.

#include "characters/pedestrians/CreatePed.h"
#include "editor/EditNodeClass.h"
#include "editor/nodes/NodeKit.h"
#include "game/GameMLP.h"
#include "triggers/CreateSound.h"
#include "triggers/DriverSpawning.h"
#include "triggers/Modifiers.h"

extern const EditClassInfo kxEditCreateAIDriverTriggerClass;
extern const EditClassInfo kxEditCreateDriverTriggerClass;
extern const EditClassInfo kxEditCreateSoundClass;
extern const EditClassInfo kxEditCreatePedClass;
extern const EditClassInfo kxEditModifyPedClass;

// The pedestrian modes, filled by the first Create Pedestrian or Modify Ped node.
NameList& PedModeNames();
// The names under "Pedestrians\" that the Create Pedestrian dialog lists; the editor's start fills them.
extern NameList pedestrianNames;
// Fills pedestrianNames with the names matching "Pedestrians\*" (the editor's start, once).
void FindPedestrianNames();

class kxEditCreateAIDriverTrigger
    : public EditNodeClass<kxEditCreateAIDriverTrigger, kxCreateAIDriver, kxEditCreateAIDriverTriggerClass> {
public:
    kxEditCreateAIDriverTrigger();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
    // Every kind; an Alternate link stores nothing.
    bool HasLinkKind(std::uint32_t kind) const override { return kind < LINK_KINDS; }
};

class kxEditCreateDriverTrigger
    : public EditNodeClass<kxEditCreateDriverTrigger, kxCreateHumanDriver, kxEditCreateDriverTriggerClass> {
public:
    kxEditCreateDriverTrigger();
    void UpdateCaption();
};

class kxEditCreateSound : public EditNodeClass<kxEditCreateSound, kxCreateSound, kxEditCreateSoundClass> {
public:
    kxEditCreateSound();
    static void AddOwnHandlers(Table& table);
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
    // A Subject link only while none is stored.
    bool HasLinkKind(std::uint32_t kind) const override;
    void OnPlace(kxTriggerSendOrientation& placement);
};

class kxEditCreatePed : public EditNodeClass<kxEditCreatePed, kxCreatePed, kxEditCreatePedClass> {
public:
    kxEditCreatePed();
    static void AddOwnHandlers(Table& table);
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
    // A Target link only while none is stored.
    bool HasLinkKind(std::uint32_t kind) const override;
    // Position and rotation, then half a turn about the vertical.
    void OnPlace(kxTriggerSendOrientation& placement);
};

class kxEditModifyPed : public EditNodeClass<kxEditModifyPed, kxModifyPed, kxEditModifyPedClass> {
public:
    kxEditModifyPed();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
    // Every kind; a new Target replaces the old, an Alternate link stores nothing.
    bool HasLinkKind(std::uint32_t kind) const override { return kind < LINK_KINDS; }
};

// Gives the palette entries of these types their tools.
void RegisterDriverTools();
