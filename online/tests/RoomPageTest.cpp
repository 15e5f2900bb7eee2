// The room page's functions fed the payloads their items send, on the fake video device: the room's
// items, the chat and the service messages against a scripted loopback peer, the race start of every
// room type, the car setup and the results.
#include "online/lobby/RoomPage.h"

#include "core/game/GameServices.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "frontend/career/TemplateList.h"
#include "frontend/pages/results/ResultsFunctions.h"
#include "game/GameNet.h"
#include "game/GameRoot.h"
#include "game/MPPayloads.h"
#include "game/drivers/GhostHeader.h"
#include "online/connection/VoxClientConnection.h"
#include "online/lobby/VoxLobby.h"
#include "online/lobby/VoxPage.h"
#include "online/tests/VoxPagePayloads.h"
#include "online/tests/VoxTestPeer.h"
#include "render/Font.h"
#include "render/tests/FakeVideoDevice.h"
#include "ui/FontTable.h"
#include "ui/GameMenu.h"
#include "ui/MenuFile.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MultiList.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using namespace voxtest;

// The panel starts at y 5, so result rows are placed from 5 on. Its height of 30 plays no part
// there, as that test passes an OffsetY of its own.
const char* const ROW = R"(<Menu><kxPanel><Pos x="10" y="5"/><Size x="400" y="30"/>
  <kxTextButton/><kxTextButton/><kxTextButton/><kxTextButton/></kxPanel></Menu>)";
// The text button is the root of the template and not a child, which is why the tests cast a row
// straight to kxTextButton. Rows begin at y 3.
const char* const LINE = R"(<Menu><kxTextButton><Pos x="0" y="3"/></kxTextButton></Menu>)";

// A font whose every character is 10 units wide.
class TenUnitFont : public Font {
public:
    // Covers the characters from blank to tilde, so the width of an ASCII text is ten times its
    // length and line breaks can be worked out by hand.
    TenUnitFont() {
        for (char16_t c = u' '; c < 0x7F; ++c) {
            glyphs[c].advance = 10.0f;
        }
    }
    // Left empty so that the widths filled in by the constructor stand.
    void BuildGlyphs(const CharacterList&) override {}
};

// Sets up a logged-in user in room PM1 and the process-wide state the room page works on. Many
// members are reached through global pointers, so TearDown has to unhook them before the fixture
// is destroyed.
class RoomPageTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        Engine.video = &device;
        RunMenuFirstUseHooks();
        folder.Write("Menu/Row.kxMenu", ROW);
        folder.Write("Menu/MP_ChatLineTemplate.kxMenu", LINE);
        folder.Write("Menu/Line.kxMenu", LINE);
        // Pages that the race start and the error path may open. An empty panel is enough, as the
        // tests look at which page is open and not at its content.
        for (const char* page : {"SP_Ingame.kxMenu", "MP_Ingame.kxMenu", "Login.kxMenu", "Error.kxMenu"}) {
            folder.Write(std::string("Menu/") + page, "<Menu><kxPanel/></Menu>");
        }
        OnlineState = new VoxState();
        OnlineState->loggedIn = 1;
        OnlineState->identity.loginName = u"Demo1";
        OnlineState->roomMap.Set(u"Default", u"4001");
        OnlineState->currentSection = 2;
        OnlineState->rooms.push_back(Room(u"PM1", 2));
        OnlineState->currentRoomId = u"PM1";
        // The keys are what the items' parameters refer to, such as "700" for the waiting text, or
        // ids the code uses itself. The placeholders have to fit the values that are put in: %d
        // for numbers and %s for texts.
        for (const auto& [key, text] : std::initializer_list<std::pair<std::uint32_t, const char16_t*>>{
                 {4001, u"%s"},
                 {700, u"Waiting for %d"},
                 {701, u"%d ready"},
                 {702, u"Sign out"},
                 {703, u"Signed in"},
                 {704, u"Bad ping"},
                 {3004, u"Room %s names a file that is not allowed"},
                 {3018, u"No game server at %s:%d"},
                 {3019, u"Joined the game server"},
                 {GHOST_NAME_TEXT, u"Your ghost"},
                 {500, u"Short"},
                 {501, u"Standard"},
                 {502, u"Long"},
                 {135000, u"%d."},
                 {135001, u"-"},
                 {135002, u"no time"},
                 {135003, u"won %s"},
             }) {
            Engine.textTable[key] = text;
        }
        TheFontTable()[u"Ten"].font = &font;
        RegisterGameFlowService();
        savedMenu = MainMenu;
        MainMenu = &menu;
        // The race start calls this hook to wait. The empty function keeps the tests from
        // sleeping, and TearDown puts SleepSeconds back.
        RoomRaceWait = [](float) {};
    }
    void TearDown() override {
        MainMenu = savedMenu;
        // The stack holds pointers to menu pages, so it is emptied before FreeMenus() runs further
        // down.
        menu.Stack.clear();
        if (GetGameFlow() != nullptr) {
            GetGameFlow()->DeleteCurrentGame();
        }
        RoomRaceWait = &SleepSeconds;
        TheFontTable().erase(u"Ten");
        // The connections go while OnlineState still exists, as it is deleted in the next line.
        VoxConnectionList.clear();
        delete OnlineState;
        OnlineState = nullptr;
        Engine.textTable.clear();
        Engine.time = 0.0f;
        // The car setup is one block shared by the process. After the reset the two tunes are set
        // to 0 explicitly, so a test that moves a slider does not affect the next one.
        OnlineCarSetup() = ControlBlock();
        OnlineCarSetup().SetGearingTune(0.0f);
        OnlineCarSetup().SetDragTune(0.0f);
        for (const char16_t* name : {u"CAR", u"SKIN", u"LicensePlate"}) {
            ConsoleVariables.Set(name, WString());
        }
        FreeMenus();
        // The device is a member of this fixture, so the engine's pointer is cleared before it
        // goes, but after the menus, which were loaded with it, have been freed.
        Engine.video = nullptr;
        FolderFixture::TearDown();
    }
    // City, track and weather become parts of file names: these values lead to
    // Scripts\Demo\Sprint\SP_Night.kxGhost. The owner's connection is 0, the one that Connect()
    // makes.
    static VoxRoom Room(const char16_t* id, std::int32_t section) {
        VoxRoom room;
        room.Id = id;
        room.section = section;
        room.City = u"Demo";
        room.Track = u"Sprint";
        room.Weather = u"Night";
        room.MinPlayers = 1;
        room.MaxPlayers = 8;
        room.ownerConnection = 0;
        return room;
    }
    // Looks the room up at each call, so it follows a change of currentRoomId in the middle of a
    // test.
    static VoxRoom& Current() { return OnlineState->FindCurrentRoom(); }
    // Connection 0 to a scripted peer.
    void Connect() {
        // The list is emptied so that the new connection has index 0, which is where the room's
        // messages go. A failed ASSERT leaves this helper but not the test that called it.
        VoxConnectionList.clear();
        VoxConnectionList.push_back(std::make_unique<VoxClientConnection>(0));
        ASSERT_TRUE(VoxConnectionList[0]->Connect(u"127.0.0.1", peer.port));
        ASSERT_TRUE(peer.Accept());
    }
    // What the peer has received after a short wait.
    std::string Received() {
        // The condition is never true, so the pump runs to its time limit. That makes the result
        // usable for checking that a message was not sent. The buffer is emptied afterwards, so
        // the next call returns later data.
        PumpUntil([&] { peer.Read(); }, [] { return false; }, 100);
        std::string got = peer.received;
        peer.received.clear();
        return got;
    }
    // The rows go into the list's own item area, so they stay there between updates and belong to
    // the list.
    static void Update(MessageHandler& function, kxMultiList& list, Params p = {}) {
        auto payload = With<kxMenuItemUpdateItems>(p);
        payload.List = &list;
        payload.Children = &list.ItemArea.Children;
        Send(function, kxMenuItemUpdateItemsName, payload);
    }
    // Starts from white with full alpha, so a channel that the function leaves alone reads 1. The
    // active value is passed on because some effects stop on the active item.
    static Colour4 Colour(MessageHandler& function, Params p = {}, std::uint32_t active = 0) {
        auto payload = With<kxMenuColor>(p);
        payload.R = payload.G = payload.B = payload.A = 1.0f;
        payload.Active = active;
        Send(function, kxMenuColorName, payload);
        return {payload.R, payload.G, payload.B, payload.A};
    }
    static Texture* Image(MessageHandler& function) {
        kxMenuImage payload;
        Send(function, kxMenuImageName, payload);
        return payload.Texture;
    }
    // Creates a root if the flow has none and otherwise returns the current one. The tests call it
    // both before and after a race start.
    static kxGameRoot& Root() {
        auto* root = dynamic_cast<kxGameRoot*>(GetGameFlow()->CurrentGameRoot());
        if (root == nullptr) {
            root = dynamic_cast<kxGameRoot*>(GetGameFlow()->CreateGameRoot());
        }
        return *root;
    }

    // Declared before the menu and the peer and so destroyed after them.
    fake::Device device;
    TenUnitFont font;
    GameMenu menu{u"None", false};
    GameMenu* savedMenu = nullptr;
    LoopbackPeer peer;
};

// ---- The room's items

TEST_F(RoomPageTest, RoomItemsAsATable) {
    kxVOXPlayerCount count;
    kxVOXRoomCountdown countdown;
    kxVOXRoomInfo info;
    const Params countParams = {{u"Waiting", u"700"}, {u"Ready", u"701"}};
    // CurPlayers against MinPlayers picks the text, and the member list gives the number. With 1
    // of 4 it shows 4 - 2 members = 2 missing, where CurPlayers would give 3. With 5 of 4 it is
    // the ready text, with the 3 members and not 5.
    const struct {
        const char* what;
        int min, cur;
        std::size_t members;
        const char* text;
    } counts[] = {
        {"two missing", 4, 1, 2, "Waiting for 2"},
        {"the members, not CurPlayers", 4, 5, 3, "3 ready"},
    };
    for (const auto& c : counts) {
        Current().MinPlayers = c.min;
        Current().CurPlayers = c.cur;
        Current().users.assign(c.members, VoxRoomUser());
        EXPECT_EQ(TextOf(count, WString(), countParams), c.text) << c.what;
    }

    // What is left is the announced time less the elapsed time. 12 - 8.4 = 3.6 shows as 4, and 12
    // - 12.5 would be negative and shows as 0. At 10 the colour is not red yet. Without a
    // countdown, alpha 0 hides the item.
    const struct {
        int announced;
        float elapsed;
        const char* text;
        bool red;
        bool hidden;
    } countdowns[] = {
        {12, 8.4f, "4", true, false},
        {12, 12.5f, "0", true, false},
        {12, 2.0f, "10", false, false},
        {0, 0.0f, "0", false, true},
    };
    for (const auto& c : countdowns) {
        OnlineState->countdown = c.announced;
        // OnFrame adds to the elapsed time, so it starts from 0 in each case.
        OnlineState->countdownElapsed = 0.0f;
        countdown.OnFrame(c.elapsed);
        EXPECT_EQ(TextOf(countdown), c.text) << c.announced << " " << c.elapsed;
        const Colour4 colour = Colour(countdown);
        EXPECT_EQ(colour[1] == 0.0f && colour[0] == 1.0f, c.red) << c.text;
        EXPECT_EQ(colour[3] == 0.0f, c.hidden) << c.text;
    }

    // Ping 0 (every echo failed) leaves the text; the properties ignore case; another room's section
    // picks the money.
    EXPECT_EQ(TextOf(info, u"kept", {{u"Property", u"Ping"}, {u"Bad", u"704"}}), "kept");
    EXPECT_EQ(TextOf(info, u"kept", {{u"Property", u"tRACK"}}), "Sprint");
    EXPECT_EQ(TextOf(info, u"kept", {{u"Property", u"MaxPlayers"}}), "8");
    OnlineState->identity.playMoney = u"12.50 EUR";
    EXPECT_EQ(TextOf(info, u"kept", {{u"Property", u"PlayerMoney"}}), "12.50 EUR");
    EXPECT_EQ(TextOf(info, u"kept", {{u"Property", u"NoSuchProperty"}}), "kept");
    // The current room is now one that is not in the list. Room properties leave the text alone,
    // and the enter item below is disabled and grey.
    OnlineState->currentRoomId = u"gone";
    EXPECT_EQ(TextOf(info, u"kept", {{u"Property", u"City"}}), "kept");
    kxVOXEnterRoom enter;
    EXPECT_FALSE(Enabled(enter));
    EXPECT_EQ(Colour(enter)[0], VOX_GREY[0]);
}

TEST_F(RoomPageTest, TheLeaveItemSignsOutWhileSignedIn) {
    // Without a peer on connection 0 there would be no way to see which of the two messages the
    // click sends.
    Connect();
    kxVOXLeaveRoom leave;
    const Params keys = {{u"NoSignoutAllowedKey", u"702"}, {u"SignedInKey", u"703"}};
    EXPECT_EQ(TextOf(leave, u"Leave", keys), "Leave");
    OnlineState->signedIn = 1;
    OnlineState->state = VOX_SIGNED_IN;
    // While this is 1, the item shows the text of NoSignoutAllowedKey and a click signs out
    // without leaving the room. Once it is 0, the item is disabled, grey and shows the text of
    // SignedInKey.
    OnlineState->signOutAllowed = 1;
    EXPECT_TRUE(Enabled(leave));
    EXPECT_EQ(Colour(leave)[0], 1.0f);
    EXPECT_EQ(TextOf(leave, u"Leave", keys), "Sign out");
    Click(leave);
    const std::string sent = Received();
    EXPECT_NE(sent.find("SignOut"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("LeaveRoom"), std::string::npos) << sent;
    OnlineState->signOutAllowed = 0;
    EXPECT_FALSE(Enabled(leave));
    EXPECT_EQ(Colour(leave)[0], VOX_GREY[0]);
    EXPECT_EQ(TextOf(leave, u"Leave", keys), "Signed in");
}

TEST_F(RoomPageTest, TheTrackPictureLoadsOncePerTrackAndRefusesPaths) {
    kxVOXTrackImage image;
    Texture* first = Image(image);
    ASSERT_NE(first, nullptr);
    // Another room on the same track must give the same texture, also when the track's name
    // differs in case: the picture goes with the track and not with the room.
    OnlineState->rooms.push_back(Room(u"PM2", 2));
    OnlineState->currentRoomId = u"PM2";
    EXPECT_EQ(Image(image), first);
    Current().Track = u"SPRINT";
    EXPECT_EQ(Image(image), first);
    // The name comes from the room's data and would become part of a path. It is refused with a
    // log line and gives no picture, and a plain name afterwards loads again.
    Current().Track = u"..\\x";
    LogCapture log;
    EXPECT_EQ(Image(image), nullptr);
    EXPECT_TRUE(log.Contains("is refused: not a plain name"));
    Current().Track = u"Race";
    EXPECT_NE(Image(image), nullptr);

    kxVOXRoomInfo info;
    // Section 3 adds "_RealMoney" to the picture's name. Pictures are kept by file name, so the
    // second request returns the same texture, and the refused city below adds no entry.
    Current().section = 3;
    Texture* picture = Image(info);
    EXPECT_NE(picture, nullptr);
    EXPECT_EQ(Image(info), picture);
    EXPECT_EQ(info.pictures.count(u"Demo_Race_RealMoney.KXT"), 1u);
    Current().City = u"C:";
    EXPECT_EQ(Image(info), nullptr);
    EXPECT_EQ(info.pictures.size(), 1u);
}

TEST_F(RoomPageTest, ThePulsesFollowTheirClocks) {
    kxPulseEffect pulse;
    // The target is black, so the red channel directly shows how far the pulse has gone. The share
    // is (1 + sin t) / 2: 0.5 at time 0, and 1 at half of pi, where the colour reaches the target.
    // Alpha is left alone, and the active item does not pulse.
    const Params black = {{u"PulseR", u"0"}, {u"PulseG", u"0"}, {u"PulseB", u"0"}};
    Engine.time = 0.0f;
    EXPECT_FLOAT_EQ(Colour(pulse, black)[0], 0.5f);
    Engine.time = 1.5707964f;
    EXPECT_NEAR(Colour(pulse, black)[0], 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(Colour(pulse, black)[3], 1.0f);
    EXPECT_EQ(Colour(pulse, black, 1)[0], 1.0f);
    // "Enabled" asks another function: a disabled answer keeps the colour.
    kxVOXEnterRoom enter;
    // The pulse finds the other function by its registered name. The object is local, so it is
    // unregistered again right after the check.
    RegisterMenuFunc(&enter);
    OnlineState->currentRoomId = u"gone";
    EXPECT_EQ(Colour(pulse, {{u"Enabled", u"kxVOXEnterRoom"}, {u"PulseR", u"0"}})[0], 1.0f);
    UnregisterMenuFunc(&enter);

    // Sign-in and ready pulse by the countdown's elapsed time.
    kxVOXRoomSignIn signIn;
    kxVOXRoomReady ready;
    // The "Not" targets are pulsed towards while the countdown runs: halfway from 1 to 0 is 0.5 at
    // elapsed time 0. Once signed in or ready, the other colour is taken as it is, 0.25 and not
    // the 0.625 of a half-done pulse.
    const Params targets = {
        {u"NotSignedInR", u"0"}, {u"NotReadyR", u"0"}, {u"SignedInR", u"0.25"}, {u"ReadyR", u"0.75"}};
    OnlineState->countdownElapsed = 0.0f;
    EXPECT_EQ(Colour(signIn, targets)[0], 1.0f) << "no countdown: no pulse";
    OnlineState->countdown = 10;
    EXPECT_FLOAT_EQ(Colour(signIn, targets)[0], 0.5f);
    EXPECT_FLOAT_EQ(Colour(ready, targets)[0], 0.5f);
    EXPECT_EQ(Colour(ready, targets, 1)[0], 1.0f);
    OnlineState->signedIn = 1;
    OnlineState->ready = 1;
    EXPECT_FLOAT_EQ(Colour(signIn, targets)[0], 0.25f);
    EXPECT_FLOAT_EQ(Colour(ready, targets)[0], 0.75f);
}

// ---- Chat and service messages

TEST_F(RoomPageTest, TheChatFieldSendsTrimmedLinesAndShowsItsTextOnlyWithTheFocus) {
    Connect();
    kxVOXChatField field;
    field.text = u"typed";
    EXPECT_EQ(TextOf(field, u"Chat here"), "Chat here");
    field.focused = 1;
    // Checks that the text begins with "typed", so that what the field may show after it does not
    // matter.
    EXPECT_EQ(TextOf(field, u"Chat here").rfind("typed", 0), 0u);
    kxTextChanged blanks;
    // Blanks alone are trimmed to nothing. The field is emptied, but no message goes out.
    blanks.Text = u"   ";
    Send(field, kxTextChangedName, blanks);
    EXPECT_TRUE(field.text.empty());
    EXPECT_EQ(Received().find("SendTextMessage"), std::string::npos);
    kxTextChanged line;
    line.Text = u"  hello room ";
    field.text = u"  hello room ";
    // The cursor stands inside the text that is about to be cleared, so it has to go back to 0
    // together with it.
    field.cursorPosition = 5;
    Send(field, kxTextChangedName, line);
    EXPECT_TRUE(field.text.empty());
    EXPECT_EQ(field.cursorPosition, 0);
    EXPECT_NE(Received().find("SendTextMessage"), std::string::npos);
    // The line appears in the sender's own chat at once, with the login name in front and the
    // outer blanks removed, without an answer from the peer.
    EXPECT_EQ(OnlineState->chatLines.back(), u"Demo1: hello room");
}

TEST_F(RoomPageTest, TheChatListScrollsToTheEndOnAddsOnly) {
    kxVOXChatWindow chat;
    kxMultiList list;
    OnlineState->chatLines = {u"Demo1: hi", u"Demo2: hello"};
    Update(chat, list);
    ASSERT_EQ(list.ItemArea.Children.size(), 2u);
    EXPECT_EQ(dynamic_cast<kxTextButton*>(list.ItemArea.Children[1])->Text, u"Demo2: hello");
    EXPECT_EQ(list.ItemArea.ScrollBar.GetFraction(), 1.0f);
    // Moves the list to the top before a line is removed. A shorter chat must leave the position
    // at 0, where a longer one would send it to the end.
    list.ItemArea.ScrollBar.SetFraction(0.0f);
    OnlineState->chatLines.erase(OnlineState->chatLines.begin());
    Update(chat, list);
    ASSERT_EQ(list.ItemArea.Children.size(), 1u);
    EXPECT_EQ(dynamic_cast<kxTextButton*>(list.ItemArea.Children[0])->Text, u"Demo2: hello");
    EXPECT_EQ(list.ItemArea.ScrollBar.GetFraction(), 0.0f);
}

TEST_F(RoomPageTest, MessagesWrapAtBlanksIntoRowsTwentyApart) {
    // At 10 units a character "a bb" is 40 wide and fits into 45, while "a bb ccc" with 80 does
    // not. In the fourth case "ab" fits, the next word alone is 110 wide, and so the remaining
    // text stays together. An empty text gives no line.
    const struct {
        const char16_t* text;
        float clip;
        std::vector<WString> lines;
    } wraps[] = {
        {u"a bb ccc", 45.0f, {u"a bb", u"ccc"}},
        {u"a bb ccc", 1000.0f, {u"a bb ccc"}},
        // The first word wider than the clip: the whole rest is one line.
        {u"toolongword x", 30.0f, {u"toolongword x"}},
        {u"ab toolongword x", 30.0f, {u"ab", u"toolongword x"}},
        {u"", 30.0f, {}},
    };
    for (const auto& w : wraps) {
        EXPECT_EQ(WrapMessage(font, w.text, w.clip), w.lines) << ToNarrow(WString(w.text));
    }

    kxVOXMessages messages;
    kxMultiList list;
    const Params params = {{u"Font", u"Ten"}, {u"ClipSize", u"45"}, {u"Template", u"Line.kxMenu"}};
    OnlineState->AddMessageLine(u"a bb ccc");
    Update(messages, list, params);
    ASSERT_EQ(list.ItemArea.Children.size(), 2u);
    auto* second = dynamic_cast<kxTextButton*>(list.ItemArea.Children[1]);
    EXPECT_EQ(second->Text, u"ccc");
    // The template's own y of 3 plus one step of 20.
    EXPECT_EQ(second->Pos.y, 23.0f);
    EXPECT_EQ(list.ItemArea.ScrollBar.GetFraction(), 1.0f);
    // Nothing new: nothing wrapped again.
    list.ItemArea.ScrollBar.SetFraction(0.0f);
    Update(messages, list, params);
    EXPECT_EQ(messages.lines.size(), 2u);
    EXPECT_EQ(list.ItemArea.ScrollBar.GetFraction(), 0.0f);
    // The oldest lines dropped by the state: the list keeps its place.
    for (std::size_t i = 0; i < MAX_MESSAGE_LINES; ++i) {
        // The state keeps MAX_MESSAGE_LINES lines. One was there already, so adding that many more
        // pushes out exactly one, the first.
        OnlineState->AddMessageLine(u"x");
    }
    EXPECT_EQ(OnlineState->droppedMessageLines, 1u);
    messages.Wrap(font, 45.0f);
    EXPECT_EQ(messages.lines.size(), 2u + MAX_MESSAGE_LINES);
    // nextSource counts message lines since the start, dropped ones included: the first one and
    // the MAX_MESSAGE_LINES after it. Without that count, a dropped line would shift the list and
    // a new line would be missed.
    EXPECT_EQ(messages.lines.back().nextSource, 1u + MAX_MESSAGE_LINES);
    // A reset state: nothing new until it grows past the wrapped lines.
    *OnlineState = VoxState();
    OnlineState->AddMessageLine(u"new");
    messages.Wrap(font, 45.0f);
    EXPECT_EQ(messages.lines.size(), 2u + MAX_MESSAGE_LINES);
}

// ---- Race start

TEST_F(RoomPageTest, LocalRacesAsATable) {
    GhostHeader ghost;
    ghost.name = u"Rival";
    ghost.car = u"DemoCop";
    ConsoleVariables.Set(u"CAR", u"Demo");
    // A ghost's number decides the order: ghost 0 goes before the player and 1 goes after. The
    // ghost file matters for type 1 alone, so free ride ignores it, and without a room type nobody
    // is entered, which also shows that the slots of the case before are gone.
    const struct {
        const char* what;
        std::int32_t type;
        bool ghostFile;
        std::uint32_t ghostNumber;
        const char16_t* ghostName;
        std::vector<std::string> names; // the slots in order
        std::vector<std::uint32_t> numbers;
    } cases[] = {
        {"free ride with a ghost file", 0, true, 0, u"Rival", {"Demo1"}, {0}},
        {"ghost ride, ghost 0", 1, true, 0, u"Rival", {"Rival", "Demo1"}, {0, 1}},
        {"ghost ride, ghost 1", 1, true, 1, u"Rival", {"Demo1", "Rival"}, {0, 1}},
        {"ghost ride, ghost 2 counts as 1", 1, true, 2, u"Rival", {"Demo1", "Rival"}, {0, 1}},
        {"ghost ride against one's own ghost", 1, true, 1, u"DEMO1", {"Demo1", "Your ghost"}, {0, 1}},
        {"ghost ride without a ghost", 1, false, 0, u"Rival", {"Demo1"}, {0}},
        {"no room type with a ghost file", -1, true, 0, u"Rival", {}, {}},
    };
    // Made of the room's city, track and weather. The root gets this path in every case of the
    // table, whether or not the file exists.
    const WString ghostPath = u"Scripts\\Demo\\Sprint\\SP_Night.kxGhost";
    for (const auto& c : cases) {
        OnlineState->currentSection = c.type;
        Current().section = c.type;
        // Removes the ghost that the case before wrote. Otherwise the case without a ghost would
        // find one.
        std::filesystem::remove_all(std::filesystem::path(folder.path) / "Scripts");
        if (c.ghostFile) {
            ghost.number = c.ghostNumber;
            ghost.name = c.ghostName;
            ASSERT_TRUE(ghost.Write(ghostPath));
        }
        // A countdown still running has to be ended by the start, which is checked below.
        OnlineState->countdown = 7;
        StartOnlineRace();
        kxGameRoot& root = Root();
        std::vector<std::string> names;
        std::vector<std::uint32_t> numbers;
        for (const PlayerSlot& slot : root.slots) {
            names.push_back(ToNarrow(slot.name));
            numbers.push_back(slot.number);
        }
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(numbers, c.numbers) << c.what;
        EXPECT_EQ(root.ghostFile, ghostPath) << c.what;
        EXPECT_EQ(root.client, nullptr) << c.what;
        EXPECT_EQ(OnlineState->countdown, 0) << c.what;
        if (c.type >= 0) {
            EXPECT_EQ(root.hudPrefix, RoomHudPrefix(c.type)) << c.what;
        }
        if (!root.slots.empty()) {
            // Picks the player's slot, which is the second one if the ghost is number 0. The
            // player's car is the chosen "Demo" and not the "DemoCop" of the ghost.
            EXPECT_EQ(root.slots[c.names[0] == "Demo1" ? 0 : 1].car, u"Demo") << c.what;
        }
    }
}

TEST_F(RoomPageTest, ALocalRaceLoadsIntoTheObjectSpaceOfTheRunningGame) {
    // The backdrop game under the menus keeps the root's space: the race's script must go there.
    for (const std::int32_t type : {0, 1}) {
        OnlineState->currentSection = type;
        Current().section = type;
        kxGameRoot& root = Root();
        ASSERT_NE(root.scene, nullptr);
        Scene* const space = root.scene;
        auto* item = new kxTextButton();
        space->Add(item);
        // The item is found again by its id after the start. If the race had replaced or emptied
        // the space, the lookup would give null.
        const std::uint32_t marker = item->id;
        ASSERT_EQ(space->Find(marker), item);
        StartOnlineRace();
        EXPECT_EQ(root.scene, space) << type;
        EXPECT_NE(root.scene->Find(marker), nullptr) << type;
        EXPECT_EQ(root.slots.size(), 1u) << type;
    }
}

TEST_F(RoomPageTest, ADragRoomForcesTheManualGearboxInTheCopyOnly) {
    OnlineState->currentSection = 0;
    Current().section = 0;
    Current().drag = 1;
    ConsoleVariables.Set(u"SKIN", u"3");
    ConsoleVariables.Set(u"LicensePlate", u"KX-1234567890ABCDEF");
    StartOnlineRace();
    ASSERT_EQ(Root().slots.size(), 1u);
    // The flag is set in the block that goes to the slot. The shared setup keeps the player's own
    // choice, so a later room without drag is not affected.
    const ControlBlock copy = Root().slots[0].GetControl();
    EXPECT_EQ(copy.manualGear, 1);
    EXPECT_EQ(OnlineCarSetup().manualGear, 0);
    std::uint32_t skin = 0;
    std::memcpy(&skin, &OnlineCarSetup(), sizeof skin);
    EXPECT_EQ(skin, 3u);
    char16_t plate[16];
    // Byte 152 is where the plate begins, 16 units with the closing zero. Of the 19 characters set
    // above, the first 15 remain.
    std::memcpy(plate, reinterpret_cast<const std::uint8_t*>(&copy) + 152, sizeof plate);
    EXPECT_EQ(WString(plate), u"KX-1234567890AB");
}

TEST_F(RoomPageTest, TheStartWaitsForTheNextFrameOnce) {
    OnlineState->currentSection = 0;
    Current().section = 0;
    kxVOXRace race;
    kxVOXRestartGame restart;
    // Making kxVOXRace points this at its own flag. That is how the restart item, a different
    // object, can ask for a start that race.OnFrame then carries out.
    EXPECT_EQ(OnlineRacePending, &race.pending);
    Click(race);
    Click(race);
    EXPECT_TRUE(Root().slots.empty()) << "nothing inside the click";
    race.OnFrame(0.01f);
    EXPECT_EQ(Root().slots.size(), 1u);
    // The slots are emptied so that a second start would be seen. The flag was used up by the
    // first frame, so nothing may fill them again.
    Root().slots.clear();
    race.OnFrame(0.01f);
    EXPECT_TRUE(Root().slots.empty()) << "started once";
    Click(restart);
    EXPECT_TRUE(Root().slots.empty()) << "the restart waits too";
    race.OnFrame(0.01f);
    EXPECT_EQ(Root().slots.size(), 1u);
}

TEST_F(RoomPageTest, ARoomThatNamesAPathIsNotStarted) {
    OnlineState->currentSection = 0;
    // Separators of both kinds, an empty name and a control character are each refused before a
    // path is built from them. The player is told in the messages, and the log gets a line.
    for (const char16_t* city : {u"..\\x", u"a/b", u"", u"x\ny"}) {
        Current().City = city;
        Root().slots.clear();
        LogCapture log;
        StartOnlineRace();
        EXPECT_TRUE(Root().slots.empty());
        EXPECT_TRUE(log.Contains("is not started")) << ToNarrow(WString(city));
        EXPECT_EQ(OnlineState->messageLines.back(), u"Room PM1 names a file that is not allowed");
    }
    Current().City = u"Demo";
    // Length is a limit too: 65 plain characters are refused.
    Current().Weather = WString(65, u'w');
    StartOnlineRace();
    EXPECT_TRUE(Root().slots.empty());
}

TEST_F(RoomPageTest, TheGameServerGetsTheJoinMessage) {
    LoopbackPeer server;
    // With a game server named, the race goes over the network: the root gets a client and no
    // slots, since the drivers are not set up here.
    OnlineState->gameServerHost = u"127.0.0.1";
    OnlineState->gameServerPort = server.port;
    // Longer than its place in the message. 40 characters arrive as 36, and the nine of the room
    // id arrive as the seven of "ROOM123".
    OnlineState->identity.sessionId = WString(40, u's');
    Current().Id = u"ROOM12345";
    OnlineState->currentRoomId = u"ROOM12345";
    ConsoleVariables.Set(u"CAR", u"Demo");
    // Changed from its default so that the last check can tell that the setup was really carried
    // in the message.
    OnlineCarSetup().SetGearingTune(0.5f);
    LogCapture log;
    StartOnlineRace();
    ASSERT_TRUE(server.Accept());
    kxGameRoot& root = Root();
    ASSERT_NE(root.client, nullptr);
    EXPECT_EQ(root.server, nullptr);
    EXPECT_TRUE(root.slots.empty());
    EXPECT_EQ(root.hudPrefix, u"HUD\\MP_");
    EXPECT_TRUE(log.Contains(("Connected to 127.0.0.1 at port " + std::to_string(server.port)).c_str()));
    EXPECT_EQ(OnlineState->messageLines.back(), u"Joined the game server");
    root.client->Flush();
    // The bytes may arrive in several pieces, so this reads until the 12 of the header and the 648
    // of the message are all there. The header's totalLength counts both, 660.
    ASSERT_TRUE(PumpUntil([&] { server.Read(); }, [&] { return server.received.size() >= 12 + 648; }));
    NetMessageHeader header{};
    std::memcpy(&header, server.received.data(), sizeof header);
    EXPECT_EQ(header.target, 0u);
    EXPECT_EQ(header.messageId, kxJoinGameMessageName.id);
    ASSERT_EQ(header.totalLength, 12u + 648u);
    JoinGameMessage join{};
    std::memcpy(&join, server.received.data() + 12, sizeof join);
    EXPECT_EQ(ReadWireText(join.roomId), u"ROOM123");
    EXPECT_EQ(ReadWireText(join.sessionId), WString(36, u's'));
    EXPECT_EQ(ReadWireText(join.carName), u"Demo");
    ControlBlock sent;
    std::memcpy(&sent, join.carSetup, sizeof sent);
    EXPECT_EQ(sent.GearingTune(), 0.5f);
}

TEST_F(RoomPageTest, AnUnreachableGameServerLogsOut) {
    Connect();
    OnlineState->gameServerHost = u"127.0.0.1";
    // A peer is opened for its port number and closed again when the lambda ends, which leaves a
    // port on this machine where nobody listens.
    const int port = [] {
        LoopbackPeer closed;
        return static_cast<int>(closed.port);
    }();
    OnlineState->gameServerPort = port;
    LogCapture log;
    StartOnlineRace();
    EXPECT_TRUE(log.Contains(("Failed connecting to 127.0.0.1 at port " + std::to_string(port)).c_str()));
    EXPECT_TRUE(log.Contains("Online page Error.kxMenu, text key 1497"));
    EXPECT_EQ(OnlineState->loggedIn, 0u);
    EXPECT_EQ(Root().client, nullptr);
    // Relies on LoadMenu giving back the page that is already loaded, so that its pointer can be
    // looked for on the menu stack.
    kxGameMenuItem* login = LoadMenu(u"Login.kxMenu", true, VarTree());
    EXPECT_NE(std::find(menu.Stack.begin(), menu.Stack.end(), login), menu.Stack.end());
}

TEST_F(RoomPageTest, SetPlayersAndAbort) {
    kxVOXSetPlayers players;
    ConsoleVariables.Set(u"CAR", u"Demo");
    // Enters the player as a single slot without starting a race. Unlike the drag room's start, it
    // sets the manual gearbox in the shared setup itself.
    Click(players);
    ASSERT_EQ(Root().slots.size(), 1u);
    EXPECT_EQ(Root().slots[0].name, u"Demo1");
    EXPECT_EQ(OnlineCarSetup().manualGear, 1);
    Connect();
    // Set beforehand to show that the abort clears it besides sending LeaveRoom to the peer.
    RevengeAfterGame = 1;
    kxVOXAbortGame abort;
    Click(abort);
    EXPECT_EQ(RevengeAfterGame, 0);
    EXPECT_NE(Received().find("LeaveRoom"), std::string::npos);
    // The flag is global, so the test leaves it at 1 and not at the 0 the abort has written.
    RevengeAfterGame = 1;
}

// ---- Car setup and results

TEST_F(RoomPageTest, SettingsTextsAndTheGearbox) {
    kxVOXCarGear gear;
    // The sign of the value picks the text, and exactly 0 is the standard gearing. The value is
    // read back unchanged, so it can be compared exactly.
    const struct {
        float value;
        const char* text;
    } gears[] = {{-0.2f, "Short"}, {0.0f, "Standard"}, {0.3f, "Long"}};
    for (const auto& g : gears) {
        kxMenuItemValueChanged changed;
        changed.Value = g.value;
        Send(gear, kxMenuItemValueChangedName, changed);
        EXPECT_EQ(TextOf(gear), g.text) << g.value;
        kxMenuValue value;
        Send(gear, kxMenuValueName, value);
        EXPECT_EQ(value.Value, g.value);
    }

    kxVOXCarAutoGear box;
    Engine.textTable[710] = u"Automatic";
    Engine.textTable[711] = u"Manual";
    const Params texts = {{u"AutoGear", u"710"}, {u"ManualGear", u"711"}, {u"SelectedColor", u"0,0,0,1"}};
    EXPECT_TRUE(Enabled(box));
    EXPECT_EQ(TextOf(box, WString(), texts), "Automatic");
    // Without "Auto" a click switches between the two gearboxes. With it, the click sets
    // manualGear to the given number, whatever it was before.
    Click(box);
    EXPECT_EQ(OnlineCarSetup().manualGear, 1);
    Click(box);
    EXPECT_EQ(OnlineCarSetup().manualGear, 0);
    Click(box, {{u"Auto", u"1"}});
    EXPECT_EQ(OnlineCarSetup().manualGear, 1) << "Auto 1 sets the flag";
    Click(box, {{u"Auto", u"0"}});
    EXPECT_EQ(OnlineCarSetup().manualGear, 0);
    // A drag room locks the item and shows "Manual", although manualGear is 0 at this point. The
    // item with Auto 1 is then the one in the selected colour, and the one with Auto 0 keeps its
    // own.
    Current().drag = 1;
    EXPECT_FALSE(Enabled(box));
    EXPECT_EQ(TextOf(box, WString(), texts), "Manual");
    EXPECT_EQ(Colour(box, {{u"Auto", u"1"}, {u"SelectedColor", u"0,0,0,1"}})[0], 0.0f);
    EXPECT_EQ(Colour(box, {{u"Auto", u"0"}, {u"SelectedColor", u"0,0,0,1"}})[0], 1.0f);
}

TEST_F(RoomPageTest, ResultsArePlacedByPosition) {
    kxVOXRaceResults results;
    kxMultiList list;
    const Params params = {{u"Template", u"Row.kxMenu"}, {u"OffsetY", u"10"}};
    // A finisher's row is at 5 + 10 * (position - 1): position 2 gives 15. Rows with position 0
    // are filled in from below, starting at 5 + 10 * count: of four users B gets 45 and D gets 35,
    // which leaves a gap at 25 after the two finishers.
    const struct {
        const char* what;
        std::vector<VoxResultUser> users;
        std::vector<float> y;
        std::vector<std::string> first;
    } cases[] = {
        {"two of four finished",
         {{u"A", 1, u"1:00", u"20"}, {u"B", 0, u"", u"0"}, {u"C", 2, u"1:10", u"5"}, {u"D", 0, u"", u"0"}},
         {5, 45, 15, 35},
         {"1.", "-", "2.", "-"}},
        {"all finished",
         {{u"A", 3, u"", u"0"}, {u"B", 1, u"", u"0"}, {u"C", 2, u"", u"0"}},
         {25, 5, 15},
         {"3.", "1.", "2."}},
    };
    for (const auto& c : cases) {
        OnlineState->lastResult.users = c.users;
        Update(results, list, params);
        ASSERT_EQ(list.ItemArea.Children.size(), c.users.size()) << c.what;
        for (std::size_t i = 0; i < c.users.size(); ++i) {
            kxGameMenuItem* row = list.ItemArea.Children[i];
            EXPECT_EQ(dynamic_cast<kxButton*>(row)->Pos.y, c.y[i]) << c.what << " " << i;
            EXPECT_EQ(ToNarrow(RowText(*row, 0)), c.first[i]) << c.what << " " << i;
            EXPECT_EQ(RowText(*row, 1), c.users[i].Name);
        }
    }
    // The rows left over are those of the last case, where A won "0". Column 3 puts that into the
    // text for winnings.
    EXPECT_EQ(RowText(*list.ItemArea.Children[0], 3), u"won 0");
    // One user without a position: with a count of 1 the row is at 5 + 10 = 15, and the empty time
    // is replaced by its own text.
    OnlineState->lastResult.users = {{u"A", 0, u"", u"7"}};
    Update(results, list, params);
    EXPECT_EQ(RowText(*list.ItemArea.Children[0], 2), u"no time");
    EXPECT_EQ(dynamic_cast<kxButton*>(list.ItemArea.Children[0])->Pos.y, 15.0f);
}

} // namespace
