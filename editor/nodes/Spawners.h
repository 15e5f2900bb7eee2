#pragma once
// The node types of the two spawners that fill the streets: Spawn Pedestrians and Spawn Traffic, which
// share one dialog. Each binds its Normal links to the command's targets.

#include "characters/traffic/SpawnTraffic.h"
#include "editor/EditNodeClass.h"
#include "editor/nodes/NodeForms.h"
#include "triggers/SpawnPedestrians.h"

extern const EditClassInfo kxEditSpawnPedestriansClass;
extern const EditClassInfo kxEditSpawnTrafficClass;

// Gives the palette entries of these types their tools.
void RegisterSpawnerNodeTools();

// The seven fields of a spawner, in the dialog's order.
struct SpawnerFields {
    float* spawnIn;
    float* spawnOut;
    float* removeRange;
    std::uint32_t* count;
    std::uint32_t* type;
    std::uint8_t* fullStart;
    std::uint8_t* instantEmpty;
};
// The spawner dialog ("Spawn Traffic" for both types) over the fields; true on OK.
bool EditSpawnerFields(const SpawnerFields& fields);

class kxEditSpawnPedestrians
    : public EditNodeClass<kxEditSpawnPedestrians, kxSpawnPedestrians, kxEditSpawnPedestriansClass> {
public:
    kxEditSpawnPedestrians();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditSpawnTraffic : public EditNodeClass<kxEditSpawnTraffic, kxSpawnTraffic, kxEditSpawnTrafficClass> {
public:
    kxEditSpawnTraffic();
    // The record with the distances it holds (the game's reading keeps its own).
    void Load(SerialReader& reader) override;
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};
