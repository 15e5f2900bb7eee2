#pragma once
// The node types that spawn vehicles and characters and give AI to vehicles: Create Car (drawn in the
// game view at its place), Create Character, Create Chopper, Create Ship, Create Airplane, Create AI and
// Create Chopper AI. The spawn commands take the running game's placement; the AI commands ignore it.

#include "cars/commands/CreateCar.h"
#include "characters/CreateCharacter.h"
#include "editor/EditNodeClass.h"
#include "editor/EditorResources.h"
#include "editor/nodes/NodeForms.h"
#include "vehicles/CreateAirplane.h"
#include "vehicles/CreateChopper.h"
#include "vehicles/CreateShip.h"
#include "vehicles/ai/CreateAI.h"

#include <cstdint>
#include <vector>

class Model;
struct kxTriggerRender;
struct kxTriggerSendOrientation;

extern const EditClassInfo kxEditCreateCarTriggerClass;
extern const EditClassInfo kxEditCreateCharacterClass;
extern const EditClassInfo kxEditCreateChopperClass;
extern const EditClassInfo kxEditCreateShipClass;
extern const EditClassInfo kxEditCreateAirplaneClass;
extern const EditClassInfo kxEditCreateAIClass;
extern const EditClassInfo kxEditCreateChopperAIClass;

// Gives the palette entries of these types their tools.
void RegisterVehicleNodeTools();

class kxEditCreateCarTrigger
    : public EditNodeClass<kxEditCreateCarTrigger, kxCreateCar, kxEditCreateCarTriggerClass> {
public:
    // A model the node has drawn, by definition and skin.
    struct CachedModel {
        std::int32_t definition = 0;
        std::int32_t skin = 0;
        Model* model = nullptr;
    };

    kxEditCreateCarTrigger();
    // The command's fields; the copy makes its own models (and its own random pick).
    kxEditCreateCarTrigger(const kxEditCreateCarTrigger& source);
    kxEditCreateCarTrigger& operator=(const kxEditCreateCarTrigger&) = delete;
    ~kxEditCreateCarTrigger() override;
    static void AddOwnHandlers(Table& table);
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
    void OnSendOrientation(kxTriggerSendOrientation& placement);
    // The car the command would build, at its place, with its skin and without the boost nodes.
    void OnTriggerRender(kxTriggerRender& render);
    // The definition drawn: CarType's; for a type that names no car, one random pick kept until the
    // type changes. -1 without any definition.
    std::int32_t DrawnDefinition();

    std::vector<CachedModel> ModelCache;
    // The type the random pick was made for, and the pick.
    WString randomType;
    std::int32_t randomDefinition = -1;
};

// A node over a kxCreateEntityBase command, whose record its spawn-data reading holds.
template <typename Node, typename Runtime, const EditClassInfo& Info>
class EntitySpawnNodeClass : public EditNodeClass<Node, Runtime, Info> {
public:
    void Load(SerialReader& reader) override {
        this->LoadCommand(reader);
        static_cast<Node*>(this)->AfterLoad();
    }
};

class kxEditCreateCharacter
    : public EntitySpawnNodeClass<kxEditCreateCharacter, kxCreateCharacter, kxEditCreateCharacterClass> {
public:
    kxEditCreateCharacter();
    static void AddOwnHandlers(Table& table);
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
    void OnSendOrientation(kxTriggerSendOrientation& placement);
};

// The chopper, ship and airplane nodes differ in their class and dialog only (Node::DIALOG).
template <typename Node, typename Runtime, const EditClassInfo& Info>
class VehicleSpawnNode : public EntitySpawnNodeClass<Node, Runtime, Info> {
public:
    using Table = typename EditNodeClass<Node, Runtime, Info>::Table;
    static void AddOwnHandlers(Table& table);
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
    void OnSendOrientation(kxTriggerSendOrientation& placement);
};

class kxEditCreateChopper
    : public VehicleSpawnNode<kxEditCreateChopper, kxCreateChopper, kxEditCreateChopperClass> {
public:
    static constexpr unsigned DIALOG = IDD_CREATE_CHOPPER;
    kxEditCreateChopper();
};

class kxEditCreateShip : public VehicleSpawnNode<kxEditCreateShip, kxCreateShip, kxEditCreateShipClass> {
public:
    static constexpr unsigned DIALOG = IDD_CREATE_SHIP;
    kxEditCreateShip();
};

class kxEditCreateAirplane
    : public VehicleSpawnNode<kxEditCreateAirplane, kxCreateAirplane, kxEditCreateAirplaneClass> {
public:
    static constexpr unsigned DIALOG = IDD_CREATE_AIRPLANE;
    kxEditCreateAirplane();
};

// Target: the vehicles; Subject: the candidates. The placement is registered and ignored.
class kxEditCreateAI : public EditNodeClass<kxEditCreateAI, kxCreateAI, kxEditCreateAIClass> {
public:
    kxEditCreateAI();
    static void AddOwnHandlers(Table& table);
    void UpdateCaption();
    // The dialog edits nothing.
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditCreateChopperAI
    : public EditNodeClass<kxEditCreateChopperAI, kxCreateChopperAI, kxEditCreateChopperAIClass> {
public:
    kxEditCreateChopperAI();
    static void AddOwnHandlers(Table& table);
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};
