// The car and character settings panels over fixture files: list texts, switching, Save and Close, a
// field that does not read.

#include "cars/definitions/CarDefinition.h"
#include "characters/CharacterDefinition.h"
#include "core/tests/FolderFixture.h"
#include "editor/SettingsDialogs.h"
#include "editor/ShellResources.h"
#include "editor/tests/DialogCases.h"
#include "platform/mfc/CommonDialogs.h"
#include "platform/mfc/Controls.h"
#include "platform/mfc/Dialog.h"
#include "platform/mfc/Testing.h"

#include <gtest/gtest.h>

namespace {

using namespace mfc;
namespace ui = mfc::scripted;

CString Text(CDialog* dialog, int id) {
    CString text;
    dialog->GetDlgItemText(id, text);
    return text;
}

void Choose(CDialog* dialog, int listId, int index) {
    static_cast<CComboBox*>(dialog->GetDlgItem(listId))->SetCurSel(index);
    dialog->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(listId), CBN_SELCHANGE), 0);
}

class CarSettingsTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        ReleaseCarDefinitions();
        folder.Write("Vehicles/Alpha.KXC", "KX2");
        folder.Write("Vehicles/Beta.KXC", "KX2");
        LoadCarDefinitions(1);
        ASSERT_EQ(CarDefinitions().count, 2u);
        alpha = CarDefinitions().data[0];
        beta = CarDefinitions().data[1];
        alpha->GearRatios = {3.5f, 0.0f, 3.2f, 2.1f};
        alpha->GearCount = 2;
        alpha->TorqueCurve = {312.6f, 140.0f};
        ui::ClearMessageBoxLog();
    }
    void TearDown() override {
        ui::DropPendingAnswers();
        ReleaseCarDefinitions();
        FolderFixture::TearDown();
    }
    std::string Written(const char* name) { return folder.Read(std::string("Vehicles/") + name + ".KXC"); }

    CarDefinition* alpha = nullptr;
    CarDefinition* beta = nullptr;
};

TEST_F(CarSettingsTest, ListTextsSwitchingSaveAndClose) {
    CDialog* dialog = OpenCarSettings();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Text(dialog, IDC_CAR_GEARS), u"3.500\r\n0.000\r\n3.200\r\n2.100");
    EXPECT_EQ(Text(dialog, IDC_CAR_TORQUE), u"313\r\n140");
    // Enter and Escape leave it open.
    dialog->SendMessage(WM_COMMAND, IDOK, 0);
    dialog->SendMessage(WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(dialog->IsWindowVisible());

    // A fifth line with a trailing break: five gears, a count of 3, no gear of 0 from the break.
    dialog->SetDlgItemText(IDC_CAR_GEARS, u"3.500\r\n0.000\r\n3.200\r\n2.100\r\n1.500\r\n");
    dialog->SetDlgItemText(IDC_CAR_MASS, u"1234");
    // Another car: the values stay in the first one's definition, no file is written.
    Choose(dialog, IDC_SETTINGS_LIST, 1);
    EXPECT_EQ(alpha->GearRatios.size(), 5u);
    EXPECT_EQ(alpha->GearCount, 3);
    EXPECT_EQ(alpha->Mass, 1234.0f);
    EXPECT_EQ(Written("Alpha"), "KX2");
    EXPECT_EQ(Text(dialog, IDC_CAR_GEARS), u"");
    // Cleared gears: none and a count of 0. Save writes only the car shown, as WriteCarFile does.
    dialog->SetDlgItemText(IDC_CAR_GEARS, u"");
    Press(dialog, IDC_SETTINGS_SAVE);
    EXPECT_TRUE(beta->GearRatios.empty());
    EXPECT_EQ(beta->GearCount, 0);
    EXPECT_EQ(Written("Alpha"), "KX2");
    const std::string saved = Written("Beta");
    ASSERT_TRUE(WriteCarFile(*beta));
    EXPECT_EQ(Written("Beta"), saved);
    EXPECT_NE(saved, "KX2");

    // Letters in "Mass:": the message, the fields before it stored, the file left as it was.
    Choose(dialog, IDC_SETTINGS_LIST, 0);
    ui::AnswerMessageBoxes({IDOK});
    dialog->SetDlgItemText(1097, u"77");
    dialog->SetDlgItemText(IDC_CAR_MASS, u"heavy");
    dialog->SetDlgItemText(1129, u"9");
    Press(dialog, IDC_SETTINGS_SAVE);
    ASSERT_EQ(ui::MessageBoxLog().size(), 1u);
    EXPECT_EQ(ui::MessageBoxLog()[0].text, u"Please enter a number.");
    EXPECT_EQ(alpha->DisplayNameTextId, 77);
    EXPECT_EQ(alpha->Mass, 1234.0f);
    EXPECT_NE(alpha->BrakePower, 9.0f);
    EXPECT_EQ(Written("Alpha"), "KX2");

    // "Multiplay available" is bound to nothing; Close keeps the shown values in the car.
    ui::ClearMessageBoxLog();
    dialog->SetDlgItemText(IDC_CAR_MASS, u"1500");
    ui::MouseClick(dialog->m_hWnd, IDC_CAR_MULTIPLAY);
    Press(dialog, IDC_SETTINGS_CLOSE);
    ui::Pump();
    EXPECT_EQ(alpha->Mass, 1500.0f);
    EXPECT_EQ(alpha->BrakePower, 9.0f);
    EXPECT_TRUE(ui::MessageBoxLog().empty());
}

TEST(CharacterSettings, ActionsJointsAndSave) {
    TempFolder folder;
    FolderProvider provider(folder.Prefix());
    FileProviders.insert(FileProviders.begin(), &provider);
    ConsoleVariables.Set(u"WritePath", folder.Prefix());
    {
        CharacterDefinition hero;
        hero.Name = u"Hero";
        RagdollJoint hip;
        hip.ParentBone = u"Hip";
        hip.ChildBone = u"Spine";
        RagdollJoint spine = hip;
        spine.ParentBone = u"Spine";
        spine.ChildBone = u"Head";
        hero.Joints = {hip, spine};
        ASSERT_TRUE(WriteCharacterDefinition(hero));
    }
    LoadCharacterList();
    ASSERT_FALSE(CharacterDefinitions().empty());
    CharacterDefinition& hero = *CharacterDefinitions().front();
    ASSERT_EQ(hero.Name, u"Hero");
    ASSERT_EQ(hero.Joints.size(), 2u);
    const std::string before = folder.Read("Characters/Hero.KXC");

    CDialog* dialog = OpenCharacterSettings();
    ASSERT_NE(dialog, nullptr);
    // Opening reads the controls back: no action from the empty text.
    EXPECT_TRUE(hero.ActionFiles.empty());
    auto* joints = static_cast<CComboBox*>(dialog->GetDlgItem(IDC_JOINT_LIST));
    ASSERT_EQ(joints->GetCount(), 2);
    CString first;
    joints->GetLBText(0, first);
    EXPECT_EQ(first, u"Hip - Spine");

    // The left limit of the second joint alone; the first keeps what was typed for it.
    dialog->SetDlgItemText(IDC_JOINT_MASS, u"12.5");
    Choose(dialog, IDC_JOINT_LIST, 1);
    EXPECT_EQ(hero.Joints[0].Mass, 12.5f);
    ui::MouseClick(dialog->m_hWnd, IDC_LIMIT_ANGLE1);
    dialog->SetDlgItemText(IDC_ACTIONS, u"Punch.KXF\r\nKick.KXF\r\n");
    EXPECT_EQ(folder.Read("Characters/Hero.KXC"), before);
    Press(dialog, IDC_SETTINGS_SAVE);
    EXPECT_EQ(hero.Joints[1].LimitAngle1, 1u);
    EXPECT_EQ(hero.Joints[1].LimitAngle2, 0u);
    EXPECT_EQ(hero.Joints[0].LimitAngle1, 0u);
    EXPECT_EQ(hero.ActionFiles, (std::vector<WString>{u"Punch.KXF", u"Kick.KXF"}));
    const std::string saved = folder.Read("Characters/Hero.KXC");
    ASSERT_TRUE(WriteCharacterDefinition(hero));
    EXPECT_EQ(folder.Read("Characters/Hero.KXC"), saved);
    EXPECT_NE(saved, before);
    Press(dialog, IDC_SETTINGS_CLOSE);
    ui::Pump();

    FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), &provider));
    ConsoleVariables.Set(u"WritePath", u"");
}

} // namespace
