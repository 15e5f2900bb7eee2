#pragma once
// The mission node: the root of every mission graph, standing for the start trigger and its settings.
// It links only Normal, only to nodes that are not mission nodes, and edits the settings in the mission
// dialog.

#include "editor/EditNodeClass.h"
#include "platform/mfc/Controls.h"
#include "platform/mfc/Dialog.h"
#include "triggers/StartTrigger.h"

#include <vector>

extern const EditClassInfo kxEditMissionClass;

class kxEditMission : public EditNodeClass<kxEditMission, kxStartTrigger, kxEditMissionClass> {
public:
    kxEditMission();

    mfc::CSize GetSize() const override { return mfc::CSize{120, 60}; }
    bool CanLinkTo(GraphNode* target, std::uint32_t kind) override;
    // Whatever the kind: the start trigger's targets.
    void AddLink(GraphNode* target, std::uint32_t kind) override;
    void RemoveLink(GraphNode* target, std::uint32_t kind) override;
    bool Settings(mfc::CWnd* parent) override;
};

// The properties dialog of the mission node (template 289).
class kxMissionDialog : public mfc::CDialog {
public:
    struct TeamBlock {
        int enabled = 0;
        int nameNumber = 0;
        std::vector<WString> cars;
        mfc::CListBox list;
    };

    explicit kxMissionDialog(mfc::CWnd* parent = nullptr);

    // The members from the start trigger.
    void Fill(const kxStartTrigger& start);
    // The members back into the start trigger; a value shown converted is stored back only when its
    // control changed, and the teams only when a team block changed.
    void Store(kxStartTrigger& start) const;

    void DoDataExchange(mfc::CDataExchange* dx) override;
    mfc::BOOL OnInitDialog() override;
    void OnOK() override;

    WString mapPath;
    WString loadScreen;
    WString textureDir;
    int allowStart = 0;
    int pauseOnStart = 0;
    int nameNumber = 0;
    int descriptionNumber = 0;
    WString internalName;
    WString imageName;
    int multiplay = 0;
    TeamBlock teams[4];
    int respect = 0;
    int money = 0;
    int contacts = 0;
    mfc::CComboBox aiModeBox;
    int aiMode = 0;
    int playOnce = 0;
    WString forcedCars[4];
    int forcedColours[4] = {};

private:
    // What Fill showed, to tell a changed control from an untouched one.
    struct Shown {
        int allowStart, pauseOnStart, multiplay, playOnce, aiMode;
        int forcedColours[4];
        int enabled[4], nameNumber[4];
        std::vector<WString> cars[4];
    } shown{};
};
