/*
 * Checks how the career's XML scripts become a profile, mostly through a table of small cases. For
 * each case the parameterised test writes the scripts that are not empty, starts a log capture,
 * builds the profile from a path with no saved file, and runs the case's check and its expected
 * log lines. Several checks compare addresses, because the profile links cars and races by pointer
 * and answers failed lookups with shared objects. Two separate tests cover opponent images and
 * which profile counts as current.
 */
#include "frontend/career/CareerXml.h"

#include "frontend/career/CareerProfile.h"
#include "frontend/career/tests/CareerFixture.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// One fixture: the three scripts (empty ones are not written), a check on the profile built from
// "Misc\Default.KRS" (no such file) and the log lines it must hold.
struct XmlCase {
    // Also becomes the test's name, so it must be unique and made of letters, digits or
    // underscores. Two names are compared in the test body as well; renaming those cases switches
    // off their extra steps.
    const char* name;
    // An empty script means a missing file, which is itself logged as not readable.
    std::string cars;
    std::string races;
    std::string available;
    // May be null for a case that looks at the log alone.
    std::function<void(CareerProfile&)> check;
    // Each entry need only be found in the log; further lines do not fail the case.
    std::vector<const char*> logged;
};

std::string Root(const std::string& body) {
    return "<Root>" + body + "</Root>";
}

// The fields are filled by position: name, cars, races, available, check, logged. Empty strings
// hold the place of unused scripts, so a dropped one moves the next script into the wrong file.
const std::vector<XmlCase>& Cases() {
    static const std::vector<XmlCase> cases = {
        {"ScriptAfterRace",
         "",
         Root("<Race Name=\"A\"/><Script Name=\"Scripts\\A.kxScript\" LapCount=\"3\"/>"),
         "",
         [](CareerProfile& p) {
             ASSERT_EQ(p.races.size(), 1u);
             // Script is a sibling of Race, not a child: an element applies to the last race
             // opened before it.
             EXPECT_EQ(ToNarrow(p.races[0].script), "Scripts\\A.kxScript");
             EXPECT_EQ(p.races[0].lapCount, 3);
             // No panel was named, so the default one is expected.
             EXPECT_EQ(ToNarrow(p.races[0].panel), "Default_RaceWindow.kxMenu");
         },
         {}},
        {"UnnamedRaceFoundByScript",
         "",
         Root("<Race/><Script Name=\"S.kxScript\"/>"),
         "",
         [](CareerProfile& p) { EXPECT_EQ(&FindRace(p, u"s.KXSCRIPT"), &p.races[0]); },
         {}},
        {"UnlockCountMinMax",
         "",
         Root("<Race Name=\"A\"/><UnlockCount MinMax=\"2\"/>"),
         "",
         [](CareerProfile& p) {
             // One MinMax attribute sets both ends of the range.
             EXPECT_EQ(p.races[0].unlockCountMin, 2);
             EXPECT_EQ(p.races[0].unlockCountMax, 2);
         },
         {}},
        {"UnlockChance",
         "",
         Root("<Race Name=\"A\"/><Race Name=\"B\"/><Unlock Race=\"A\"/><Unlock Race=\"A\" Chance=\"0\" "
              "Choice=\"One.kxMenu\"/>"),
         "",
         [](CareerProfile& p) {
             // Both unlocks belong to race B, the last one opened, although they name A.
             ASSERT_EQ(p.races[1].unlocks.size(), 2u);
             // A missing chance reads as -1, which keeps it apart from the explicit 0 of the
             // second unlock.
             EXPECT_EQ(p.races[1].unlocks[0].chance, -1.0f);
             EXPECT_EQ(p.races[1].unlocks[1].chance, 0.0f);
             EXPECT_EQ(p.races[1].unlocks[1].choices, std::vector<WString>{u"One.kxMenu"});
         },
         {}},
        {"CarWithoutTypeIsItsOwnType",
         Root("<Car Name=\"Demo\"/><Car Name=\"Cop\"/><Type Name=\"CopA\"/>"),
         "",
         "",
         [](CareerProfile& p) {
             ASSERT_EQ(p.cars.size(), 2u);
             // Demo has no Type element and so lists its own name; Cop has one, and its own name
             // is then not added.
             EXPECT_EQ(p.cars[0].types, std::vector<WString>{u"Demo"});
             EXPECT_EQ(p.cars[1].types, std::vector<WString>{u"CopA"});
         },
         {}},
        {"MissingRaceIsTheSharedInvalidRace",
         "",
         Root("<Race Name=\"A\"/>"),
         "",
         [](CareerProfile& p) {
             RaceDefinition& missing = FindRace(p, u"Nowhere");
             EXPECT_EQ(ToNarrow(missing.name), "Invalid");
             // Two different unknown names give the same object, so a caller gets a usable
             // reference but must not take it for a race of its own.
             EXPECT_EQ(&FindRace(p, u"Elsewhere"), &missing);
         },
         {}},
        {"NamesIgnoreCase",
         "",
         Root("<race name=\"A\" HIDDEN=\"2\"/><sCRIPT nAME=\"x\"/>"),
         "",
         [](CareerProfile& p) {
             ASSERT_EQ(p.races.size(), 1u);
             // The script says 2, yet the stored value is 1.
             EXPECT_EQ(p.races[0].hidden, 1);
             EXPECT_EQ(ToNarrow(p.races[0].script), "x");
         },
         {}},
        {"NewProfileTakesAvailable",
         Root("<Car Name=\"Demo\"><Price Buy=\"900\" Sell=\"600\"/></Car>"),
         Root("<Race Name=\"Sprint\"/><Race Name=\"Circuit\"/>"),
         Root("<AvailableMoney Value=\"10000\"/><AvailableCar Name=\"Demo\"/><AvailableCar Name=\"None\"/>"
              "<ActiveAvailableCar Name=\"demo\"/><AvailableRace Name=\"Sprint\"/>"
              "<AvailableGhostRace Name=\"Circuit\"/><AvailableMPRace Name=\"Sprint\"/>"
              "<AvailableMPRace Name=\"Lost\"/>"),
         [](CareerProfile& p) {
             EXPECT_EQ(ToNarrow(p.playerName), "Player");
             EXPECT_EQ(p.money, 10000);
             // The unknown car "None" keeps its place in the list as a null pointer, so code
             // walking availableCars has to expect null entries.
             ASSERT_EQ(p.availableCars.size(), 2u);
             EXPECT_EQ(p.availableCars[0], &p.cars[0]);
             EXPECT_EQ(p.availableCars[1], nullptr);
             // Written as "demo" in the script and still matched to "Demo".
             EXPECT_EQ(p.activeShopCar, &p.cars[0]);
             EXPECT_EQ(p.cars[0].buyPrice, 900.0f);
             ASSERT_EQ(p.careerRaces.size(), 1u);
             EXPECT_EQ(p.careerRaces[0].race, &p.races[0]);
             ASSERT_EQ(p.ghostRaces.size(), 1u);
             EXPECT_EQ(p.ghostRaces[0].race, &p.races[1]);
             ASSERT_EQ(p.mpRaces.size(), 2u);
             // An unknown race is treated differently from an unknown car: the entry points to the
             // invalid race and is not null.
             EXPECT_TRUE(IsInvalidRace(*p.mpRaces[1].race));
             // Only the car that was found gets an MP set-up; the null entry adds none.
             ASSERT_EQ(MPCarSetups().size(), 1u);
             EXPECT_EQ(MPCarSetups()[0].car, &p.cars[0]);
             EXPECT_EQ(MPCarSetups()[0].setup.scales103[0], 1.0f);
         },
         {}},
        {"SharedNameLoggedOnceFirstFound",
         "",
         Root("<Race Name=\"A\"/><Race Name=\"a\"/><Race Name=\"B\"/>"),
         "",
         [](CareerProfile& p) { EXPECT_EQ(&FindRace(p, u"A"), &p.races[0]); },
         {"ERROR: Race 0 and 1 share name A"}},
        {"InvalidUnlockLogged",
         "",
         Root("<Race Name=\"A\"/><Unlock Race=\"Nowhere\"/>"),
         "",
         nullptr,
         {"ERROR: Race A tries to unlock invalid race Nowhere"}},
        {"NoProfileNoOwnedCarSharedSetup",
         "",
         "",
         "",
         [](CareerProfile& p) {
             EXPECT_EQ(p.CurrentOwnedCar(), nullptr);
             // The index is 0 even though no car is owned, so it does not prove that a car exists;
             // the null pointer above does.
             EXPECT_EQ(p.CurrentCarIndex(), 0);
             ControlBlock& setup = p.CurrentSetup();
             EXPECT_EQ(setup.value79, 0u);
             // Asking twice returns the same fallback set-up, so a write to it would be seen by
             // later callers.
             EXPECT_EQ(&p.CurrentSetup(), &setup);
         },
         {}},
        {"MissingProgressIsSharedEmpty",
         "",
         Root("<Race Name=\"A\"/>"),
         Root("<AvailableRace Name=\"A\"/>"),
         [](CareerProfile& p) {
             RaceProgress& missing = FindRaceProgress(p.careerRaces, u"B");
             // A missing entry is recognised by its null race, since the function returns a
             // reference.
             EXPECT_EQ(missing.race, nullptr);
             EXPECT_EQ(&FindRaceProgress(p.careerRaces, u"a"), &p.careerRaces[0]);
             VarTree mp;
             mp.Set(u"MP", u"1");
             // Race A is open in the career, but the MP parameter turns the search to the MP
             // races, where this script put nothing.
             EXPECT_EQ(FindRaceProgressForItem(u"A", mp).race, nullptr);
         },
         {}},
        {"UnlockOpenRaceChangesNothing",
         "",
         Root("<Race Name=\"A\"/><Race Name=\"B\"/>"),
         Root("<AvailableRace Name=\"A\"/>"),
         [](CareerProfile& p) {
             // B is set as current while still locked, so a change made by either unlock would
             // show.
             p.currentRace = u"B";
             p.UnlockRace(u"a");
             // "a" matches the open race A despite its case, so no second entry is added.
             EXPECT_EQ(p.careerRaces.size(), 1u);
             EXPECT_EQ(ToNarrow(p.currentRace), "B");
             p.UnlockRace(u"B");
             // Unlocking B adds it to the open races, 1 to 2.
             EXPECT_EQ(p.careerRaces.size(), 2u);
             EXPECT_EQ(ToNarrow(p.currentRace), "B");
         },
         {}},
        {"IncludeLoopSkipped",
         "",
         Root("<Race Name=\"A\"/><File Name=\"Scripts\\Races.XML\"/><File Name=\"Scripts\\More.XML\"/>"),
         "",
         [](CareerProfile& p) { EXPECT_EQ(p.races.size(), 2u) << "A, and More's B once"; },
         {"Scripts\\Races.XML includes itself", "Scripts\\More.XML includes itself"}},
        {"NanAndMissingNumbersReadZero",
         Root("<Car Name=\"C\"><Price Buy=\"nan\" Sell=\"inf\"/><Engine Cost=\"x\" "
              "TorqueScale=\"1e99\"/></Car>"),
         "",
         Root("<AvailableMoney Value=\"99999999999\"/>"),
         [](CareerProfile& p) {
             // "nan", "inf", the word "x" and 1e99, which is too large for a float, are all
             // expected to read as 0.
             EXPECT_EQ(p.cars[0].buyPrice, 0.0f);
             EXPECT_EQ(p.cars[0].sellPrice, 0.0f);
             EXPECT_EQ(p.cars[0].engineLevels[0].cost, 0.0f);
             EXPECT_EQ(p.cars[0].engineLevels[0].effect, 0.0f);
             // Whole numbers behave differently from floats here: 99999999999 is held at the
             // largest 32-bit value and does not fall back to 0.
             EXPECT_EQ(p.money, 2147483647) << "money saturates";
         },
         {}},
        {"MissingAndCutFiles",
         "",
         Root("<Race Name=\"A\"/><Race Name=\"B\"><Script Name=\"s"),
         "",
         [](CareerProfile& p) { EXPECT_EQ(p.races.size(), 2u) << "what came before the error stays"; },
         {"Scripts\\Cars.XML is not readable", "Scripts\\Races.XML contains errors",
          "Scripts\\Available.XML is not readable"}},
        {"ElementsBeforeTheirOwnerIgnored",
         Root("<Price Buy=\"5\"/><Car Name=\"C\"/>"),
         Root("<Script Name=\"x\"/><AI Car=\"C\"/><Race Name=\"A\"/>"),
         "",
         [](CareerProfile& p) {
             // Price stands before the first Car and must not be kept for the car that follows.
             EXPECT_EQ(p.cars[0].buyPrice, 0.0f);
             EXPECT_TRUE(p.races[0].script.empty());
             EXPECT_TRUE(p.races[0].opponents.empty());
         },
         {}},
        {"CarsAppendedAfterPointersExist",
         Root("<Car Name=\"Demo\"/>"),
         "",
         Root("<AvailableCar Name=\"Demo\"/><ActiveAvailableCar Name=\"Demo\"/>" +
              [] {
                  std::string many;
                  // Adds 300 cars and races after "Demo" has already been looked up, enough to
                  // make a plain growing vector move its elements.
                  for (int i = 0; i < 300; ++i) {
                      many += "<Car Name=\"Extra" + std::to_string(i) + "\"/><Race Name=\"R" +
                              std::to_string(i) + "\"/>";
                  }
                  return many;
              }() +
              "<AvailableCar Name=\"Extra299\"/>"),
         [](CareerProfile& p) {
             ASSERT_EQ(p.availableCars.size(), 2u);
             // The pointer taken before the growth must still lead to the first car; a container
             // that moves its elements would leave it dangling.
             EXPECT_EQ(p.availableCars[0], &p.cars[0]);
             EXPECT_EQ(ToNarrow(p.availableCars[0]->name), "Demo");
             EXPECT_EQ(p.activeShopCar, &p.cars[0]);
             // Demo is car 0 and Extra0 is car 1, so Extra299 is car 300.
             EXPECT_EQ(p.availableCars[1], &p.cars[300]);
         },
         {}},
    };
    return cases;
}

class CareerXmlTest : public CareerFixture, public ::testing::WithParamInterface<XmlCase> {};

TEST_P(CareerXmlTest, Definitions) {
    const XmlCase& c = GetParam();
    if (!c.cars.empty()) {
        Script("Cars.XML", c.cars);
    }
    if (!c.races.empty()) {
        Script("Races.XML", c.races);
    }
    if (!c.available.empty()) {
        Script("Available.XML", c.available);
    }
    // This case needs a fourth script, which XmlCase has no field for. More.XML adds race B and
    // then includes itself, so a loop that was followed would add B again.
    if (std::string(c.name) == "IncludeLoopSkipped") {
        Script("More.XML", Root("<Race Name=\"B\"/><File Name=\"Scripts\\More.XML\"/>"));
    }
    // The capture must start before the profile is built, because the expected lines are logged
    // during the build.
    LogCapture log;
    RecreateProfile(u"Misc\\Default.KRS");
    CareerProfile* profile = CurrentProfile();
    ASSERT_NE(profile, nullptr);
    // Calling an empty std::function would throw, so cases with a null check skip this.
    if (c.check) {
        // A failed ASSERT inside the check leaves only that function; the log lines below are
        // still compared.
        c.check(*profile);
    }
    for (const char* line : c.logged) {
        EXPECT_TRUE(log.Contains(line)) << line;
    }
    // Contains cannot show repetition, so the matching lines are counted: A and a share a name, B
    // does not, which makes one.
    if (std::string(c.name) == "SharedNameLoggedOnceFirstFound") {
        int count = 0;
        for (const WString& line : log.lines) {
            count += line.find(u"share name") != WString::npos ? 1 : 0;
        }
        EXPECT_EQ(count, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CareerXmlTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<XmlCase>& info) {
                             // Replaces the default numbered names, so a failure names its case.
                             return std::string(info.param.name);
                         });

TEST_F(CareerFixture, OpponentImagesAreLoadedAndFreedWithTheProfile) {
    Script("Races.XML",
           Root("<Race Name=\"A\"/><AI Name=\"7\" Car=\"Demo\" Skill=\"0.5\" Image=\"Face.TGA\"/>"));
    RecreateProfile(u"Misc\\Default.KRS");
    CareerProfile* profile = CurrentProfile();
    // The AI element follows race A and is added to that race's opponents.
    ASSERT_EQ(profile->races[0].opponents.size(), 1u);
    const RaceOpponent& ai = profile->races[0].opponents[0];
    // The Name attribute is a number here, stored as 7 in nameText.
    EXPECT_EQ(ai.nameText, 7);
    EXPECT_EQ(ai.skill, 0.5f);
    EXPECT_NE(ai.image, nullptr);
    // The one opponent image is also listed in the profile's loaded textures. TearDown frees the
    // profile before it takes the fake device away.
    EXPECT_EQ(profile->loadedTextures.size(), 1u);
}

TEST_F(CareerFixture, DestroyingAnotherProfileKeepsTheCurrentOne) {
    auto* first = new CareerProfile(u"Misc\\A.KRS");
    auto* second = new CareerProfile(u"Misc\\B.KRS");
    // Constructing a profile makes it the current one, so the second replaces the first.
    EXPECT_EQ(CurrentProfile(), second);
    // Deleting a profile that is no longer current must leave the current pointer alone; deleting
    // the current one, as below, must clear it.
    delete first;
    EXPECT_EQ(CurrentProfile(), second);
    delete second;
    EXPECT_EQ(CurrentProfile(), nullptr);
}

} // namespace
