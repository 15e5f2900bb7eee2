// The online car page played in-process on the Direct3D 9 device over OpenGL (llvmpipe when headless)
// against the lobby service on loopback: Demo1 logs in, opens the car page from the account page, picks
// the car, its paint and its plate (the garage picture changes), races the seven computer cars with the
// forward key held to the finish and sends the time, which the service's score page keeps and the board
// shows first.

#include "app/tests/DemoGameFixture.h"
#include "app/tests/MenuPageClicks.h"
#include "core/Format.h"
#include "core/tests/LogCapture.h"
#include "frontend/career/TemplateList.h"
#include "frontend/pages/garage/GarageScene.h"
#include "frontend/pages/results/HighScoreFunctions.h"
#include "game/GameRoot.h"
#include "game/race/Finish.h"
#include "game/race/RaceStandings.h"
#include "online/OnlineSubsystem.h"
#include "online/connection/VoxClientConnection.h"
#include "online/connection/VoxState.h"
#include "online/garage/GarageRace.h"
#include "online/garage/JRDScores.h"
#include "online/lobby/VoxPage.h"
#include "platform/httpkit/HttpKit.h"
#include "tools/lobby-service/tests/LobbyTestService.h"
#include "ui/Button.h"
#include "ui/ImageButton.h"
#include "ui/MenuFile.h"
#include "ui/MenuFuncRegistry.h"
#include "ui/MultiList.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Return.
constexpr std::uint32_t RETURN_CODE = 28;

// The binary mode keeps "\r\n" as it stands. A file that can't be opened gives an empty string, so
// the callers notice it when their search for a key or a login finds nothing.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the game and the lobby service in one process. The hooks point the game's console variables
// at the service and register what the pages need; the helpers then play by clicking screen points
// and running frames. A failed ASSERT in a helper returns from that helper alone, so the test
// checks the effect of a step before it builds on it.
class OnlineGaragePlayTest : public DemoGameFixture {
protected:
    void SetUp() override {
        // The service has to be up before the base SetUp, because BeforeWindow reads its key file
        // through `data` and asks it for its ports.
        lobby = std::make_unique<lobbytest::TestService>("garage-play");
        ASSERT_TRUE(lobby->started) << lobby->service->Error();
        service = lobby->service.get();
        data = lobby->folder;
        DemoGameFixture::SetUp();
    }
    void TearDown() override {
        // Clients go before what they use: the score client and the connections first, then up to
        // 5000 waits of a millisecond for request threads still running, then the garage's images
        // and scene, then the base fixture. The service is destroyed last, so no request thread
        // that ends within the wait loses its server halfway.
        ReleaseJRDScoreClient();
        VoxConnectionList.clear();
        for (int wait = 0; wait < 5000 && WebRequestClient::RunningRequestThreads() > 0; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ReleaseGarageTrackImages();
        ReleaseGarageScene();
        DemoGameFixture::TearDown();
        lobby.reset();
    }
    void BeforeWindow() override {
        DemoGameFixture::BeforeWindow();
        // What Online.cfg names, for the service of this test.
        const std::string keys = ReadAll(data / "ServiceKeys.cfg");
        for (const char* name : {"VOX_USERKEY", "VOX_PASSKEY"}) {
            // Cuts the value out of a line such as "VAR VOX_USERKEY abc\r\n": the head is 16
            // characters, so with the line at 0 the value starts at 16, the line end is at 19 and
            // 19 - 0 - 16 leaves the 3 characters "abc". On a last line without a line end, substr
            // takes the rest of the text.
            const std::string head = std::string("VAR ") + name + " ";
            const std::size_t at = keys.find(head);
            ASSERT_NE(at, std::string::npos) << name;
            const std::size_t end = keys.find_first_of("\r\n", at);
            ConsoleVariables.Set(WidenString(name),
                                 WidenString(keys.substr(at + head.size(), end - at - head.size()).c_str()));
        }
        const WString web = FormatW(u"http://127.0.0.1:%d", static_cast<int>(service->WebPort()));
        // Both numbered sets of variables name the same service, so it makes no difference which
        // of the two a connection uses.
        for (const char16_t* index : {u"0", u"1"}) {
            ConsoleVariables.Set(WString(u"VOX_HOSTNAME") + index, u"127.0.0.1");
            ConsoleVariables.Set(WString(u"VOX_PORT") + index,
                                 FormatW(u"%d", static_cast<int>(service->Port())));
            ConsoleVariables.Set(WString(u"VOX_UPDATEHOST") + index, web);
        }
        ConsoleVariables.Set(u"VOX_UPDATEFUNC", u"/vox/Update.php");
        ConsoleVariables.Set(u"JRD_HOST", web);
        RegisterOnlineSubsystem();
    }
    void AfterInput() override {
        DemoGameFixture::AfterInput();
        RegisterGarageScene();
    }
    void BeforeInputDevice() override {
        DemoGameFixture::BeforeInputDevice();
        LoadHighScoreFunctions();
        ASSERT_TRUE(Engine.ExecuteCommand(u"LOADVOXFUNCTIONS", u""));
    }

    // The page shown: the topmost page of the stack (a field being typed into is above it).
    kxPanel* Page() const {
        // Walks from the top of the stack down; entries that are no kxPanel fail the cast and are
        // passed over. Null means that no page is on the stack, which callers that dereference the
        // result must rule out.
        for (auto entry = MainMenu->Stack.rbegin(); entry != MainMenu->Stack.rend(); ++entry) {
            if (auto* page = dynamic_cast<kxPanel*>(*entry)) {
                return page;
            }
        }
        return nullptr;
    }
    // Compares pointers, not names: it holds only if LoadMenu hands back the very panel that is on
    // the stack.
    bool OnTop(const char16_t* menuName) const {
        return Page() != nullptr && Page() == LoadMenu(menuName, true, VarTree());
    }
    void Centre(kxMultiList* list, kxGameMenuItem& item, int& x, int& y) const {
        MenuItemCentre(*Page(), list, item, x, y);
    }
    // Clicks the page's item whose Clicked function and parameter are these.
    void ClickItem(const WString& function, const WString& param = WString(),
                   const WString& value = WString()) {
        // With an empty `param` the function's name alone decides; otherwise the binding's
        // parameter must equal `value` too, which tells apart several links that share one
        // function, such as kxVOXPushLink with Link=Login.kxMenu. The first match is clicked at
        // its centre through the input, and two frames run so that the click takes effect before
        // the caller looks.
        ASSERT_NE(Page(), nullptr);
        for (kxGameMenuItem* child : Page()->Children) {
            auto* button = dynamic_cast<kxButton*>(child);
            if (button == nullptr) {
                continue;
            }
            for (const MenuFuncBinding& binding : button->ClickedFunctions) {
                if (binding.Name == function &&
                    (param.empty() || binding.Params.GetString(param, u"") == value)) {
                    int x = 0;
                    int y = 0;
                    Centre(nullptr, *button, x, y);
                    ClickAt(x, y);
                    Frames(2);
                    return;
                }
            }
        }
        FAIL() << "no item clicking " << ToNarrow(function) << " " << ToNarrow(value);
    }
    kxMultiList* FindList(const WString& function) const { return FindItemsList(*Page(), function); }
    void ClickRow(const WString& function, std::size_t row) {
        int x = 0;
        int y = 0;
        // The row must exist already: a list that is still empty fails here instead of clicking
        // somewhere else on the page.
        ASSERT_TRUE(MenuRowCentre(*Page(), function, row, x, y)) << ToNarrow(function) << " row " << row;
        ClickAt(x, y);
        Frames(2);
    }
    // A click on the field, the text typed into it and, when asked, Return.
    void Type(const WString& field, const WString& text, bool submit) {
        // The click comes first because the characters go to the input and not to a named field.
        // One frame runs after the last character and before Return.
        ClickItem(field);
        for (char16_t c : text) {
            input->TypeChar(c);
        }
        Frame();
        if (submit) {
            Tap(RETURN_CODE);
        }
    }
    // Frames (with a millisecond between them, for the service's thread) until done; false after 5 s.
    bool FramesUntil(const std::function<bool()>& done) {
        // The condition is tested before the clock, so one that already holds costs no frame. The
        // limit is real time, not game time, since the answers come from the service over sockets.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // The garage picture of the page, read back: 0xRRGGBB.
    std::vector<std::uint32_t> GaragePicture() {
        for (kxGameMenuItem* child : Page()->Children) {
            auto* image = dynamic_cast<kxImageButton*>(child);
            if (image == nullptr || image->ImageFunction.Name != kxVOXGarageRenderName.name) {
                continue;
            }
            // One more frame draws the scene with the latest choice before the read; without it
            // the picture could still show the previous paint.
            Frame();
            // Room for 320 x 240 pixels of four bytes, 307200 bytes in all. A texture that is
            // missing or can't be read gives an empty vector, which the test has to check for.
            std::vector<std::uint32_t> pixels(320u * 240u);
            VideoResource* texture = image->Textures[0] != nullptr ? image->Textures[0] : image->Textures[1];
            EXPECT_NE(texture, nullptr);
            if (texture == nullptr ||
                !video->ReadPixels(texture, pixels.data(), static_cast<std::uint32_t>(pixels.size() * 4))) {
                return {};
            }
            for (std::uint32_t& pixel : pixels) {
                // Drops the top byte, so that two pictures are compared by colour alone.
                pixel &= 0xFFFFFFu;
            }
            return pixels;
        }
        ADD_FAILURE() << "no garage picture on the page";
        return {};
    }
    // Counts pixels whose red leads both other channels by more than 40: 0xC03020 (192, 48, 32)
    // counts, while the yellowish 0xC0A020 (192, 160, 32) doesn't, as red leads green by only 32.
    static int Reddish(const std::vector<std::uint32_t>& pixels) {
        int count = 0;
        for (std::uint32_t p : pixels) {
            const int r = static_cast<int>((p >> 16) & 0xFF);
            const int g = static_cast<int>((p >> 8) & 0xFF);
            const int b = static_cast<int>(p & 0xFF);
            count += r > b + 40 && r > g + 40 ? 1 : 0;
        }
        return count;
    }
    void Shot(const char* name) {
        int width = 0;
        int height = 0;
        const std::vector<std::uint32_t> pixels = GrabbedFrame(width, height);
        Shoot(pixels, width, height, name);
    }
    // Null until a race has put its finish into the list; afterwards the one added at the back.
    static kxFinish* FindFinish() { return FinishList().empty() ? nullptr : FinishList().back(); }

    std::unique_ptr<lobbytest::TestService> lobby;
    // Borrowed from `lobby`, which owns the service: not valid after TearDown resets it.
    lobby::LobbyService* service = nullptr;
    fs::path data;
};

TEST_F(OnlineGaragePlayTest, Demo1PicksACarRacesSevenAICarsAndSendsTheTimeToTheBoard) {
    // The backdrop game under the main menu, as the program starts.
    ASSERT_NE(StartBackdrop(), nullptr);
    Frame();
    LogCapture log;
    // The login, as Demo1.
    const std::string logins = ReadAll(data / "DemoLogins.txt");
    const std::size_t at = logins.find("Demo1 ");
    ASSERT_NE(at, std::string::npos);
    // "Demo1 " is 6 characters, so the password runs from there to the line end: for "Demo1 pw\n"
    // at 0 the newline is at 8 and 8 - 0 - 6 gives 2 characters.
    const std::string password = logins.substr(at + 6, logins.find('\n', at) - at - 6);
    ClickItem(u"kxVOXPushLink", u"Link", u"Login.kxMenu");
    ASSERT_TRUE(FramesUntil([this] { return OnTop(u"Login.kxMenu"); })) << MainMenu->Stack.size();
    Type(u"kxLoginName", u"Demo1", false);
    Type(u"kxLoginPass", WidenString(password.c_str()), false);
    // The button works once the service has greeted the page and no update waits.
    ASSERT_TRUE(FramesUntil([] {
        // Asks the login function the question a menu asks of a button. The answer starts as
        // enabled, so the handler has to clear it to refuse, and the loop repeats the question
        // until it no longer does.
        kxMenuEnabled enabled;
        enabled.Enabled = 1;
        LookupMenuFunc(u"kxVOXLogin")->HandleMessage(kxMenuEnabledName.id, &enabled, sizeof enabled, 0);
        return enabled.Enabled != 0;
    }));
    ClickItem(u"kxVOXLogin");
    // The state pointer is tested first because it may still be null. The lambda behind << runs
    // only when the assertion fails and then prints the log captured since the start of the test.
    ASSERT_TRUE(FramesUntil([] { return OnlineState != nullptr && OnlineState->loggedIn == 1; })) << [&] {
        std::string lines;
        for (const WString& line : log.lines) {
            lines += ToNarrow(line) + "\n";
        }
        return lines;
    }();
    ASSERT_TRUE(FramesUntil([this] { return OnTop(u"Messages.kxMenu"); }));

    // A car the career's opponents page put on show stays where it is.
    LoadCarDefinitions();
    const std::int32_t cop = FindCarIndexByName(u"DemoCop", false);
    ASSERT_GE(cop, 0);
    // Slot 3 is used because the car page shows its choice in slot 0; the check of slot 3 further
    // down tells whether the two stay apart.
    TheGarageScene()->SetCar(CarDefinitions().data[cop], 0, 0, 3, false, {});
    // The car page: the garage shows the chosen car in its first paint, then in the second.
    ClickItem(u"kxPushLinkFunc", u"Link", u"VOX_Garage.kxMenu");
    ASSERT_TRUE(FramesUntil([this] { return OnTop(u"VOX_Garage.kxMenu"); }));
    Frames(2);
    kxMultiList* cars = FindList(u"kxVOXPlayerCar");
    ASSERT_NE(cars, nullptr);
    ASSERT_EQ(cars->ItemArea.Children.size(), 1u) << "the gun car is the one that is no traffic";
    ClickRow(u"kxVOXPlayerCar", 0);
    EXPECT_EQ(ConsoleVariables.GetString(u"CAR", u""), u"DemoGun");
    ClickRow(u"kxVOXCarSkins", 0);
    // Held by reference, so after the next paint click the same name reads the new skin, 1 instead
    // of 0.
    const CarDisplaySlot& shown = TheGarageScene()->Slot(0);
    ASSERT_NE(shown.definition, nullptr);
    EXPECT_EQ(shown.definition->Name, u"DemoGun");
    EXPECT_EQ(shown.skin, 0);
    // The pixels are copied out before the second paint is chosen, since the page shows both
    // paints in the same picture.
    const std::vector<std::uint32_t> red = GaragePicture();
    Shot("garage-red");
    ClickRow(u"kxVOXCarSkins", 1);
    EXPECT_EQ(shown.skin, 1);
    const std::vector<std::uint32_t> blue = GaragePicture();
    ASSERT_EQ(red.size(), blue.size());
    // Two failed reads would be equal in size as well, both empty, so the size check alone doesn't
    // prove that there is a picture to compare.
    ASSERT_FALSE(red.empty());
    // The red car turns blue: its pixels change and the red goes.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < red.size(); ++i) {
        changed += red[i] != blue[i] ? 1 : 0;
    }
    // A twentieth of 76800 pixels is 3840: enough to show that the car was repainted, while the
    // unchanged background may stay as it is.
    EXPECT_GT(changed, red.size() / 20);
    EXPECT_GT(Reddish(red), Reddish(blue) + 1000) << "the second paint is blue";
    ASSERT_NE(TheGarageScene()->Slot(3).definition, nullptr);
    EXPECT_EQ(TheGarageScene()->Slot(3).definition->Name, u"DemoCop");
    Type(u"kxVOXLicensePlate", u"KX 93", true);
    EXPECT_EQ(ConsoleVariables.GetString(u"LicensePlate", u""), u"KX 93");
    Type(u"kxJRDEmail", u"demo1@example.org", false);
    Shot("garage-blue");

    // The first track's race against seven computer cars, driven forward to the finish.
    ClickRow(u"kxVOXTrackList", 0);
    ClickItem(u"kxVOXTrackList");
    ASSERT_NE(CurrentGameRoot(), nullptr);
    EXPECT_EQ(CurrentGameRoot()->hudPrefix, u"HUD\\SR_");
    const std::vector<PlayerSlot>& slots = CurrentGameRoot()->slots;
    ASSERT_EQ(slots.size(), 8u);
    EXPECT_EQ(std::count_if(slots.begin(), slots.end(), [](const PlayerSlot& s) { return s.IsAI(); }), 7);
    EXPECT_EQ(slots[0].name, u"Demo1");
    // Held down over all the frames of the loop and released only after it, so the car is driven
    // without steering.
    source.Key(FORWARD_CODE, true);
    bool panelClicked = false;
    bool shot = false;
    // At most 1800 frames, a minute of game time at 30 frames a second. Frames that pass before
    // the finish exists count too.
    for (int frame = 0; frame < 30 * 60; ++frame) {
        Frame();
        kxFinish* finish = FindFinish();
        if (finish == nullptr) {
            continue;
        }
        if (!shot && finish->GameTimer > 5.0f) {
            Shot("garage-race");
            shot = true;
        }
        if (finish->raceEnded != 0) {
            break;
        }
        const std::int32_t local = finish->FindLocalResult();
        // The index is tested before it is used, as it is negative while there is no local result.
        // The click on Continue waits until the player's own car has finished, and the flag keeps
        // later frames from clicking again.
        if (!panelClicked && local >= 0 && finish->entries[static_cast<std::size_t>(local)].finished != 0) {
            Frames(2);
            ClickAt(CONTINUE_X, CONTINUE_Y);
            panelClicked = true;
        }
    }
    source.Key(FORWARD_CODE, false);
    // Looked up afresh, because the loop can also run out without a finish ever appearing.
    kxFinish* finish = FindFinish();
    ASSERT_NE(finish, nullptr);
    const std::int32_t mine = finish->FindLocalResult();
    ASSERT_EQ(finish->raceEnded, 1) << "the race ends within a minute of game time; the player's car "
                                    << (mine >= 0 &&
                                                finish->entries[static_cast<std::size_t>(mine)].finished != 0
                                            ? "finished"
                                            : "did not finish");
    EXPECT_EQ(finish->entries.size(), 8u);
    const std::int32_t local = finish->FindLocalResult();
    ASSERT_GE(local, 0);
    // Kept for the rest of the test: the time submitted and the time on the service's board are
    // both compared with it.
    const float time = finish->GetResultTime(local);
    EXPECT_GT(time, 1.0f);
    // The high-score page's Continue leads back to the car page.
    MessageHandler* next = LookupMenuFunc(u"kxHighscoresContinue");
    ASSERT_NE(next, nullptr);
    // The message goes straight to the handler without a mouse click, so it must carry the menu
    // stack that the handler is to work on.
    kxMenuClicked click;
    click.Stack = &MainMenu->Stack;
    next->HandleMessage(kxMenuClickedName.id, &click, sizeof click, 0);
    ASSERT_TRUE(FramesUntil([this] { return OnTop(u"VOX_Garage.kxMenu"); }));

    // The time sent: the service keeps it, and the board lists it first.
    ClickItem(u"kxJRDScores", u"Submit", u"1");
    EXPECT_FLOAT_EQ(JRDResultTime(), time);
    ASSERT_TRUE(
        FramesUntil([] { return TheJRDScoreClient() != nullptr && TheJRDScoreClient()->scoreCount == 1; }));
    std::string board;
    const std::string url =
        "http://127.0.0.1:" + std::to_string(service->WebPort()) + "/vox/JRD_GetScores.php";
    // Asks the service directly over HTTP, so the stored time is proved without relying on the
    // game's own score client.
    ASSERT_EQ(httpkit::QuickGet(url, board).status, 200);
    // The board gives the name in Base64 and the time in whole milliseconds, with the fraction cut
    // off: 42.5 seconds are expected as "42500".
    const std::string expected = "Name=\"" + ToNarrow(EncodeWideBase64(u"Demo1")) +
                                 "\" TimeInMilliseconds=\"" +
                                 std::to_string(static_cast<std::int64_t>(time * 1000.0)) + "\"";
    EXPECT_NE(board.find(expected), std::string::npos) << board << " " << expected;
    Frames(2);
    kxMultiList* rows = FindList(u"kxJRDScores");
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->ItemArea.Children.size(), 1u);
    EXPECT_EQ(RowText(*rows->ItemArea.Children[0], 0), u"1.");
    EXPECT_EQ(RowText(*rows->ItemArea.Children[0], 1), u"Demo1");
    // Compared with the time the client received and not with `time`, so the column is tested for
    // its formatting alone.
    EXPECT_EQ(RowText(*rows->ItemArea.Children[0], 2),
              FormatRaceTime(TheJRDScoreClient()->scores.begin()->first));
    Shot("garage-board");
}

} // namespace
