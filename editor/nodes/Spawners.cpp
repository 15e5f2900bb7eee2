/*
 * Provides the pedestrian and traffic spawner nodes, which share one dialog. Each node's Settings
 * passes pointers to its own fields to EditSpawnerFields, which copies them into the dialog and
 * writes them back after OK. The node then rebuilds its caption, which shows the count alone.
 */
#include "editor/nodes/Spawners.h"

#include "core/Format.h"
#include "editor/EditorResources.h"
#include "editor/Palette.h"
#include "editor/PaletteTool.h"
#include "platform/mfc/Dialog.h"

using namespace mfc;

const EditClassInfo kxEditSpawnPedestriansClass("kxEditSpawnPedestrians", "kxSpawnPedestrians");
const EditClassInfo kxEditSpawnTrafficClass("kxEditSpawnTraffic", "kxSpawnTraffic");

void RegisterSpawnerNodeTools() {
    SetPaletteTool(49, new NodeTool<kxEditSpawnTraffic>(PaletteAt(49).name));
    SetPaletteTool(50, new NodeTool<kxEditSpawnPedestrians>(PaletteAt(50).name));
}

namespace {

class kxSpawnTrafficDialog : public CDialog {
public:
    kxSpawnTrafficDialog() : CDialog(IDD_SPAWN_TRAFFIC) {}
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Text(dx, IDC_SPAWN_IN, spawnIn);
        DDX_Text(dx, IDC_SPAWN_OUT, spawnOut);
        DDX_Text(dx, IDC_SPAWN_REMOVE, removeRange);
        DDX_Text(dx, IDC_SPAWN_COUNT, count);
        DDX_Text(dx, IDC_SPAWN_TYPE, type);
        DDX_Check(dx, IDC_SPAWN_FULL_START, fullStart);
        DDX_Check(dx, IDC_SPAWN_INSTANT_EMPTY, instantEmpty);
    }
    float spawnIn = 0.0f;
    float spawnOut = 0.0f;
    float removeRange = 0.0f;
    int count = 0;
    int type = 0;
    int fullStart = 0;
    int instantEmpty = 0;
};

} // namespace

// Works on either spawner because it sees pointers and no node type. All seven must be valid, as
// they are read without a test before the dialog opens. Nothing is written through them unless the
// dialog ends with OK.
bool EditSpawnerFields(const SpawnerFields& fields) {
    RegisterEditorResources();
    kxSpawnTrafficDialog dialog;
    dialog.spawnIn = *fields.spawnIn;
    dialog.spawnOut = *fields.spawnOut;
    dialog.removeRange = *fields.removeRange;
    // The dialog edits signed numbers while the fields are unsigned. A count of 3000000000 would
    // show as -1294967296, and the cast after OK turns it back into the same count.
    dialog.count = static_cast<int>(*fields.count);
    dialog.type = static_cast<int>(*fields.type);
    dialog.fullStart = *fields.fullStart != 0 ? 1 : 0;
    dialog.instantEmpty = *fields.instantEmpty != 0 ? 1 : 0;
    if (dialog.DoModal() != IDOK) {
        return false;
    }
    *fields.spawnIn = dialog.spawnIn;
    *fields.spawnOut = dialog.spawnOut;
    *fields.removeRange = dialog.removeRange;
    *fields.count = static_cast<std::uint32_t>(dialog.count);
    *fields.type = static_cast<std::uint32_t>(dialog.type);
    StoreCheck(*fields.fullStart, dialog.fullStart);
    StoreCheck(*fields.instantEmpty, dialog.instantEmpty);
    return true;
}

kxEditSpawnPedestrians::kxEditSpawnPedestrians() {
    SetUpCommandNode(*this, u"Spawn Pedestrians", 1, false);
}

void kxEditSpawnPedestrians::UpdateCaption() {
    captionLines.SetAt(0, Format("Count = %d", static_cast<int>(SpawnCount)));
    SetCommandColours(*this);
}

bool kxEditSpawnPedestrians::Settings(CWnd*) {
    // The pointers are matched by position to the members of SpawnerFields. Neighbours share a
    // type, so swapping SpawnIn and SpawnOut, for instance, would still compile and would cross
    // the two values.
    if (!EditSpawnerFields(
            {&SpawnIn, &SpawnOut, &RemoveDistance, &SpawnCount, &PedType, &FullStart, &InstantEmpty})) {
        return false;
    }
    UpdateCaption();
    return true;
}

kxEditSpawnTraffic::kxEditSpawnTraffic() {
    SetUpCommandNode(*this, u"Spawn Traffic", 1, false);
}

// AfterLoad follows the record so that it works on the loaded values and not on the defaults.
void kxEditSpawnTraffic::Load(SerialReader& reader) {
    LoadRecord(reader, true);
    AfterLoad();
}

void kxEditSpawnTraffic::UpdateCaption() {
    captionLines.SetAt(0, Format("Count = %d", static_cast<int>(count)));
    SetCommandColours(*this);
}

bool kxEditSpawnTraffic::Settings(CWnd*) {
    if (!EditSpawnerFields(
            {&spawnIn, &spawnOut, &removeDistance, &count, &type, &fullStart, &instantEmpty})) {
        return false;
    }
    UpdateCaption();
    return true;
}
