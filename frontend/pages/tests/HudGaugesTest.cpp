/*
 * Checks the HUD's gauges and signs against car state that is written directly, with no simulation
 * step between setting a value and asking for it. Each test prepares a local car, a finish, the
 * camera or the engine time, sends the message an item would send, and compares the payload or the
 * renderer's transform. A small value function registered by name stands in where one function
 * reads another through a parameter. The last test loads the demo HUD from the source data and
 * asks its text buttons, joining registry, menu loading and gauges.
 */
#include "frontend/pages/MenuFunction.h"
#include "frontend/pages/hud/HudFunctions.h"
#include "frontend/pages/tests/HudFixture.h"
#include "game/tests/NullNetLinks.h"
#include "ui/GameMenu.h"
#include "ui/MenuFile.h"
#include "ui/Panel.h"
#include "ui/TextButton.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

// The class below takes this object itself as a template argument, so it has to be a named object
// declared first.
inline const RegistryName hudTestValueName("kxHudTestValue");

// A menu function that answers kxMenuValue with its value.
class HudTestValue : public MenuFunction<HudTestValue, MessageHandler, hudTestValueName> {
public:
    void OnValue(kxMenuValue& payload) { payload.Value = value; }

    using Slots = MenuSlots<MenuSlot<kxMenuValueName, &HudTestValue::OnValue>>;

    // The registry holds a pointer to the function, so a change here shows at the next ask without
    // registering again.
    float value = 0.0f;
};

class HudGaugesTest : public HudFixture {
protected:
    // The base set-up has to run first, since it assigns the whole definition and would overwrite
    // the gears. The five texts follow the gear number from -1 upwards: gear -1 reads key 80010,
    // "R", gear 0 reads 80011, "N", and gear 3 reads 80014.
    void SetUp() override {
        HudFixture::SetUp();
        definition.GearCount = 3;
        definition.GearRatios = {-3.0f, 0.0f, 1.0f, 2.0f, 3.0f};
        SetText(80010, u"R");
        SetText(80011, u"N");
        SetText(80012, u"1");
        SetText(80013, u"2");
        SetText(80014, u"3");
    }
    // The local car, with hit points so that its wheels count as on the ground.
    kxCar* LocalCar() {
        kxCar* car = AddCar(true);
        car->hitpoints = car->maxHitpoints = 100.0f;
        return car;
    }
    static std::string Narrow(const WString& text) { return ToNarrow(text); }

    // Being members, these functions outlive TearDown, so one that a test registers has left the
    // registry before it is destroyed.
    std::unique_ptr<MessageHandler> speed = MakePlayerSpeed();
    std::unique_ptr<MessageHandler> rpm = MakePlayerRPM();
    std::unique_ptr<MessageHandler> gear = MakePlayerGear();
    std::unique_ptr<MessageHandler> boost = MakePlayerBoost();
    std::unique_ptr<MessageHandler> position = MakeMenuPosition();
    std::unique_ptr<MessageHandler> rotator = MakeMenuRotator();
    std::unique_ptr<MessageHandler> crosshair = MakePlayerCrosshair();
    std::unique_ptr<MessageHandler> wrongWay = MakeRaceWrongWay();
    std::unique_ptr<MessageHandler> connection = MakeRaceConnectionInterrupted();
    std::unique_ptr<MessageHandler> inCar = MakePlayerInCar();
};

TEST_F(HudGaugesTest, WithoutALocalCarValuesStayAndTextsShowZero) {
    AddCar(); // nobody's
    kxMenuValue ask;
    // A start value other than 0 tells a payload left alone from one set to zero.
    ask.Value = 5.0f;
    Send(*speed, kxMenuValueName, ask);
    EXPECT_EQ(ask.Value, 5.0f);
    EXPECT_EQ(Narrow(Text(*speed)), "0");
    EXPECT_EQ(Narrow(Text(*rpm)), "0");
    EXPECT_EQ(Narrow(Text(*gear)), "N");
    const kxMenuColor colour = Colour(*gear);
    EXPECT_EQ(colour.R, 0.2f);
    EXPECT_EQ(colour.A, 0.8f);
    EXPECT_EQ(Colour(*connection).A, 0.8f);
    const Vec2 at = Position(*crosshair);
    EXPECT_EQ(at.x, 7.0f);
    EXPECT_EQ(at.y, 9.0f);
}

TEST_F(HudGaugesTest, SpeedEngineSpeedGearAndBoost) {
    kxCar* car = LocalCar();
    // The red column of the table rests on gear 3 being the optimal one: forward gears 1 and 2
    // show red, while 3, neutral and reverse show white. If the definition stops giving that, the
    // test ends here and not with puzzling colour failures.
    ASSERT_EQ(car->GetOptimalGear(0.0f), 3);
    struct Case {
        Vec3 velocity;
        float engineRpm, wheelRpm;
        std::int32_t gear;
        float speedValue;
        const char* speedText;
        float rpmValue;
        const char* gearText;
        bool red;
    };
    // Speed is the length of the whole velocity vector times 0.36 times 0.75, so (0, -60, 80) has
    // length 100 and shows 27. The engine gauge takes the larger of engine and wheel speed and
    // stops at 8000: 7990 and 8100 give 8000, 0 and 5000 give 5000. The first two rows swap which
    // of the two is larger.
    const Case cases[] = {
        {{100.0f, 0.0f, 0.0f}, 7990.0f, 8100.0f, 1, 27.0f, "27", 8000.0f, "1", true},
        {{0.0f, -60.0f, 80.0f}, 8100.0f, 7990.0f, 2, 27.0f, "27", 8000.0f, "2", true},
        {{0.0f, 0.0f, 0.0f}, 0.0f, 0.0f, -1, 0.0f, "0", 0.0f, "R", false},
        {{0.0f, 0.0f, 20.0f}, 2500.4f, 1200.0f, 0, 5.4f, "5", 2500.4f, "N", false},
        {{0.0f, 0.0f, -400.0f}, 0.0f, 5000.0f, 3, 108.0f, "108", 5000.0f, "3", false},
    };
    for (const Case& c : cases) {
        car->body->SetLinearVelocity(c.velocity);
        car->engineRpm = c.engineRpm;
        car->wheelRpm = c.wheelRpm;
        car->controls.gear = c.gear;
        SCOPED_TRACE(c.speedText);
        EXPECT_NEAR(Value(*speed), c.speedValue, 1e-4f);
        EXPECT_EQ(Narrow(Text(*speed)), c.speedText);
        EXPECT_EQ(Value(*rpm), c.rpmValue);
        // The text has no decimals, so 2500.4 reads "2500" while the value keeps its fraction.
        EXPECT_EQ(Narrow(Text(*rpm)), Narrow(FormatW(u"%.0f", static_cast<double>(c.rpmValue))));
        EXPECT_EQ(Value(*gear), static_cast<float>(c.gear));
        EXPECT_EQ(Narrow(Text(*gear)), c.gearText);
        const kxMenuColor colour = Colour(*gear);
        EXPECT_EQ(colour.R, 1.0f);
        EXPECT_EQ(colour.G, c.red ? 0.0f : 1.0f);
        EXPECT_EQ(colour.B, c.red ? 0.0f : 1.0f);
        EXPECT_EQ(colour.A, 1.0f);
    }
    // 100 units per second is 27 exactly enough to print as 27.
    car->body->SetLinearVelocity({100.0f, 0.0f, 0.0f});
    // The product is formed in double and narrowed once at the end. As 0.36f lies slightly above
    // 0.36, the result is just above 27 and not just below it, where cutting the fraction would
    // print 26.
    EXPECT_EQ(Value(*speed), static_cast<float>(100.0 * static_cast<double>(0.36f) * 0.75));

    car->SetBoostLevel(0.25f);
    car->control.scales103[1] = 0.5f;
    EXPECT_EQ(Value(*boost), 0.5f);
}

TEST_F(HudGaugesTest, PositionTakesTheCoordinatesOfTheWholeValue) {
    HudTestValue value;
    Register(value, u"kxHudTestValue");
    // "Pos" names pair 1, which has no coordinates, so a function that wrongly preferred it to
    // PosFunc would answer 0, 0 in every case. The missing x3 and the whole missing pair 1 check
    // that absent coordinates count as 0.
    const VarTree params = Params({{u"PosFunc", u"kxHudTestValue"},
                                   {u"Pos", u"1"},
                                   {u"x0", u"10"},
                                   {u"y0", u"11"},
                                   {u"x2", u"20"},
                                   {u"y2", u"21"},
                                   {u"y3", u"31"}});
    struct Case {
        float value;
        float x, y;
    };
    // The value is cut toward zero to choose the pair: 2.7 takes x2 and y2, and -0.5 takes x0 and
    // y0. NaN has no whole part and also has to end at pair 0.
    for (const Case& c : {Case{2.7f, 20.0f, 21.0f}, Case{-0.5f, 10.0f, 11.0f}, Case{3.0f, 0.0f, 31.0f},
                          Case{1.0f, 0.0f, 0.0f}, Case{NAN, 10.0f, 11.0f}}) {
        value.value = c.value;
        const Vec2 at = Position(*position, params);
        EXPECT_EQ(at.x, c.x) << c.value;
        EXPECT_EQ(at.y, c.y) << c.value;
    }
    // A function name that is not registered falls back to "Pos".
    const Vec2 fallback =
        Position(*position, Params({{u"PosFunc", u"kxNoSuchFunction"}, {u"Pos", u"2.2"}, {u"x2", u"5"}}));
    // "2.2" is cut to 2 just like a function's value. There is no y2 here, so y becomes 0 and does
    // not stay at the incoming 9.
    EXPECT_EQ(fallback.x, 5.0f);
    EXPECT_EQ(fallback.y, 0.0f);
}

TEST_F(HudGaugesTest, RotatorTurnsTheSpritesAboutTheOriginAndMovesThem) {
    HudTestValue value;
    Register(value, u"kxHudTestValue");
    struct Case {
        VarTree params;
        float degrees;
    };
    // The angle is Rotate * RotateScale + RotateOffset in degrees: 0.5 * 270 - 135 = 0 and 1 * 270
    // - 135 = 135. In the last case the function's value 1 wins over Rotate's 0.5, which would
    // have given 0.
    const Case cases[] = {
        {Params({{u"Rotate", u"0.5"}, {u"RotateScale", u"270"}, {u"RotateOffset", u"-135"}}), 0.0f},
        {Params({{u"Rotate", u"1"}, {u"RotateScale", u"270"}, {u"RotateOffset", u"-135"}}), 135.0f},
        {Params({{u"RotateFunc", u"kxHudTestValue"},
                 {u"Rotate", u"0.5"},
                 {u"RotateScale", u"270"},
                 {u"RotateOffset", u"-135"}}),
         135.0f},
    };
    value.value = 1.0f;
    for (const Case& c : cases) {
        kxMenuBeginRender begin;
        begin.Params = c.params;
        begin.Params.Set(u"PosX", u"400");
        begin.Params.Set(u"PosY", u"300");
        Send(*rotator, kxMenuBeginRenderName, begin);
        // The turn fills the upper rows and the move sits alone in row 3, so sprites turn about
        // their own origin first and then shift to 400, 300. The position is therefore the same at
        // every angle.
        const Matrix44& m = renderer->worldTransform;
        const float radians = c.degrees * 3.1415927f / 180.0f;
        SCOPED_TRACE(c.degrees);
        EXPECT_NEAR(m.At(0, 0), std::cos(radians), 1e-5f);
        EXPECT_NEAR(m.At(0, 1), std::sin(radians), 1e-5f);
        EXPECT_NEAR(m.At(1, 0), -std::sin(radians), 1e-5f);
        EXPECT_NEAR(m.At(1, 1), std::cos(radians), 1e-5f);
        EXPECT_EQ(m.At(2, 2), 1.0f);
        EXPECT_EQ(m.At(3, 0), 400.0f);
        EXPECT_EQ(m.At(3, 1), 300.0f);
        EXPECT_EQ(m.At(3, 2), 0.0f);

        // The end message has to put the identity back, or whatever is drawn next would be turned
        // and moved too.
        kxMenuEndRender end;
        Send(*rotator, kxMenuEndRenderName, end);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(renderer->worldTransform.m[i], MATRIX44_IDENTITY.m[i]);
        }
    }
}

TEST_F(HudGaugesTest, CrosshairLiesFarAlongTheAimTurnedByTheBody) {
    kxCar* car = LocalCar();
    kxCamera& camera = *game->camera;
    camera.SetViewport(0, 0, 1024, 768);
    camera.Position = {0.0f, 50.0f, 300.0f};
    // The camera is brought up to date before either projection, as both the function's answer and
    // the expected point come from it.
    camera.Update();
    const Quat yaw = Quat::FromAxisAngle({0.0f, 1.0f, 0.0f}, 0.5f);
    struct Case {
        Quat body;
        Quat aim;
    };
    // No turn, a turn of the body alone and a turn of the aim alone, so dropping either one from
    // the calculation fails a case.
    for (const Case& c :
         {Case{{0, 0, 0, 1}, {0, 0, 0, 1}}, Case{yaw, {0, 0, 0, 1}}, Case{{0, 0, 0, 1}, yaw}}) {
        car->SetTransform({10.0f, 0.0f, 20.0f}, c.body);
        car->turretAim = c.aim;
        // Both turns are about the same axis, so they add up.
        const Quat turned = QuatMultiply(c.aim, c.body);
        const Matrix34 axes = QuatToMatrix34(turned);
        // Row 2 of the axes points backwards, so the aim point is found by subtracting it. With no
        // turn it is (0, 0, 1), and the car at (10, 0, 20) aims at (10, 0, -9980).
        const Vec3 back{axes.At(2, 0), axes.At(2, 1), axes.At(2, 2)};
        const Vec2 expected = camera.ProjectPoint(Vec3Sub(car->GetPosition(), Vec3Scale(back, 10000.0f)));
        const Vec2 at = Position(*crosshair);
        EXPECT_NEAR(at.x, expected.x, 0.05f);
        EXPECT_NEAR(at.y, expected.y, 0.05f);
    }
}

TEST_F(HudGaugesTest, WrongWaySignFollowsTheLocalEntrysCar) {
    kxCar* car = LocalCar();
    // The level is set from the start, so the unchanged alpha below shows that the local car alone
    // is not enough: a finish must also hold an entry for it.
    car->wrongWayLevel = 0.6f;
    EXPECT_EQ(Colour(*wrongWay).A, 0.8f); // no finish
    kxCar* other = AddCar();
    kxFinish* finish = AddFinish({other->id});
    EXPECT_EQ(Colour(*wrongWay).A, 0.8f); // no local entry
    finish->entries.push_back({});
    finish->entries.back().id = car->id;
    // With the entry found, the car's level replaces alpha and the other channels keep the
    // incoming colour.
    const kxMenuColor colour = Colour(*wrongWay);
    EXPECT_EQ(colour.A, 0.6f);
    EXPECT_EQ(colour.R, 0.2f);
    EXPECT_EQ(colour.G, 0.4f);
    EXPECT_EQ(colour.B, 0.6f);
}

TEST_F(HudGaugesTest, ConnectionSignBlinksOnAClientAfterNearlyHalfASecondWithoutCarData) {
    kxCar* car = LocalCar();
    // A local game gets no car data and has no connection to lose: the sign stays hidden.
    car->netStateAge = 3.0f;
    // At this time the blink is in its visible half, so the alpha of 0 comes from the missing
    // client link and not from the blink.
    Engine.time = 0.1f;
    EXPECT_EQ(Colour(*connection).A, 0.0f);
    root->client = std::make_unique<NullClientLink>();
    struct Case {
        float age;
        float time;
        float alpha;
    };
    // sin(4 t): positive at t = 0.1, negative at t = 1.
    for (const Case& c : {Case{0.0f, 0.1f, 0.0f}, Case{0.44f, 0.1f, 0.0f}, Case{0.45f, 0.1f, 1.0f},
                          Case{0.45f, 1.0f, 0.0f}, Case{3.0f, 0.1f, 1.0f}, Case{3.0f, 1.0f, 0.0f}}) {
        car->netStateAge = c.age;
        Engine.time = c.time;
        EXPECT_EQ(Colour(*connection).A, c.alpha) << c.age << " s at " << c.time;
    }
}

// The car's items keep their colour, or the one of the function that ColorFunc names, while the local
// player is in a car, and hide otherwise: no current entity, or one that is no car (on foot).
TEST_F(HudGaugesTest, InCarHidesTheCarsItemsWhileThePlayerIsNotInACar) {
    // The colour function is found by name through the registry, so both functions must be
    // registered before the first ask.
    Register(*gear, u"kxPlayerGear");
    const VarTree gearColour = Params({{u"ColorFunc", u"kxPlayerGear"}});
    // A function that names itself must not keep calling itself; it is expected to answer with the
    // incoming colour.
    const VarTree itself = Params({{u"ColorFunc", u"kxPlayerInCar"}});
    Register(*inCar, u"kxPlayerInCar");
    kxCar* car = LocalCar();
    car->controls.gear = 1; // not the optimal gear: red
    struct Case {
        const char* what;
        std::uint32_t current;
        const VarTree* params;
        Vec4 colour;
    };
    const VarTree none;
    // When hidden, only alpha goes to 0 and red, green and blue stay as sent, even if ColorFunc
    // names the gear: the named function's colour counts only while the player is in a car. The
    // last row uses the player's own id, an entity that is in the scene but is no car.
    const Case cases[] = {
        {"at the wheel", car->id, &none, {0.2f, 0.4f, 0.6f, 0.8f}},
        {"at the wheel, the gear's colour", car->id, &gearColour, {1.0f, 0.0f, 0.0f, 1.0f}},
        {"naming itself", car->id, &itself, {0.2f, 0.4f, 0.6f, 0.8f}},
        {"nothing held", 0, &none, {0.2f, 0.4f, 0.6f, 0.0f}},
        {"no such entity", 0x7777, &gearColour, {0.2f, 0.4f, 0.6f, 0.0f}},
        {"an entity that is no car, as on foot", player->id, &gearColour, {0.2f, 0.4f, 0.6f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        player->current = c.current;
        const kxMenuColor colour = Colour(*inCar, {0.2f, 0.4f, 0.6f, 0.8f}, *c.params);
        EXPECT_EQ(colour.R, c.colour.x);
        EXPECT_EQ(colour.G, c.colour.y);
        EXPECT_EQ(colour.B, c.colour.z);
        EXPECT_EQ(colour.A, c.colour.w);
    }
}

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string and no
// error, so the caller has to check.
std::string ReadSource(const std::string& relative) {
    std::ifstream in(std::string(KX_SOURCE_DATA_DIR) + "/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every function and language key that the demo HUD names exists, and its gauges show the local car.
TEST_F(HudGaugesTest, DemoHudNamesKnownFunctionsAndTextsAndShowsTheCar) {
    const std::string hud = ReadSource("Menu/RacingHUD.kxMenu");
    // An empty text would give the loops below nothing to match, and they would pass without
    // testing anything.
    ASSERT_FALSE(hud.empty());
    LoadRacingHudFunctions();
    // The search is not anchored to the start of an attribute name, so the bare Func alternative
    // also catches longer names ending in it, such as ColorFunc.
    const std::regex function(R"re((?:Func|RotateFunc|PosFunc)="([^"]+)")re");
    for (auto it = std::sregex_iterator(hud.begin(), hud.end(), function); it != std::sregex_iterator();
         ++it) {
        const std::string name = (*it)[1];
        if (name != "kxRushStart") { // the game flow's
            // The name is widened one char at a time, which is right only for plain ASCII names.
            EXPECT_NE(LookupMenuFunc(WString(name.begin(), name.end())), nullptr) << name;
        }
    }
    const std::string english = ReadSource("builder/English.txt");
    const std::regex key(R"re(Key="(\d+)")re");
    for (auto it = std::sregex_iterator(hud.begin(), hud.end(), key); it != std::sregex_iterator(); ++it) {
        // The line break before the key and the tab after it make the whole number match, so a key
        // is not found inside a longer one.
        EXPECT_NE(english.find("\n" + std::string((*it)[1]) + "\t"), std::string::npos) << (*it)[1];
    }

    std::filesystem::create_directories(folder.path + "/Menu");
    for (const char* name : {"RacingHUD.kxMenu", "Frame.kxMenu"}) {
        std::filesystem::copy_file(std::string(KX_SOURCE_DATA_DIR) + "/Menu/" + name,
                                   folder.path + "/Menu/" + name);
    }
    RunMenuFirstUseHooks(); // the item classes
    // This local root is the menu's panel and hides the fixture's game root of the same name. The
    // cast gives null for an item of another class, which the assertion catches.
    auto* root = dynamic_cast<kxPanel*>(LoadMenu(u"RacingHUD.kxMenu", false, {}));
    ASSERT_NE(root, nullptr);
    // The car is added after the menu is loaded, so the expected texts need functions that look it
    // up when asked.
    kxCar* car = LocalCar();
    car->body->SetLinearVelocity({0.0f, 0.0f, -100.0f});
    car->controls.gear = -1;
    // Keyed by the name of each button's text function, so buttons sharing a function leave only
    // the last one's text.
    std::map<std::string, std::string> texts;
    for (kxGameMenuItem* child : root->Children) {
        if (auto* text = dynamic_cast<kxTextButton*>(child)) {
            kxMenuText ask;
            ask.Item = text;
            // The question goes to the button and not to the function, so the link made from the
            // menu file is tested too.
            text->HandleMessage(kxMenuTextName.id, &ask, sizeof ask, 0);
            texts[ToNarrow(text->TextFunction.Name)] = ToNarrow(ask.Text);
        }
    }
    // A speed of 100 gives 100 * 0.36 * 0.75 = 27. If no button uses the function, the map yields
    // an empty text and the comparison fails.
    EXPECT_EQ(texts["kxPlayerSpeed"], "27");
    EXPECT_EQ(texts["kxPlayerGear"], "R");
    EXPECT_EQ(texts["kxHUDMessage"], "");
}

} // namespace
