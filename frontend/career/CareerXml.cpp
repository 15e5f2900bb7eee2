/*
 * Reads the career scripts into a profile while the XML parser walks them. Loading a file puts its
 * path on a stack, reads it whole and parses it; each start tag is then offered to the race,
 * opening state and car readers in turn, and an include loads its file on the spot through the
 * same path. Nesting is not tracked: a child element belongs to the race or car added last, so
 * document order matters. Problems are logged and loading goes on with what was read.
 */
#include "frontend/career/CareerXml.h"

#include "core/Engine.h"
#include "core/Logger.h"
#include "core/files/FileProvider.h"
#include "core/files/ReadStream.h"
#include "frontend/career/CareerProfile.h"
#include "platform/win32/CodePage.h"
#include "render/VideoDevice.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <expat.h>
#include <memory>
#include <vector>

namespace {

// Limits a chain of nested includes: with 16 files being read, a further one is logged and
// skipped.
constexpr std::size_t MAX_INCLUDE_DEPTH = 16;

// The files being read, outermost first.
std::vector<WString>& ReadingFiles() {
    static std::vector<WString> files;
    return files;
}

// Handed to the parser as user data. The element filter travels with it so that included files are
// read under the same filter.
struct ParseState {
    CareerProfile* profile = nullptr;
    CareerXmlElements elements = CAREER_XML_ALL;
};

// The parser delivers names and values in UTF-8, whatever encoding the document declares.
WString Text(const char* value) {
    return win32::FromUtf8(value);
}
std::int32_t Integer(const char* value) {
    return ToInt(Text(value));
}
// A number that does not parse, or is not finite, reads 0.
float Real(const char* value) {
    const float number = ToFloat(Text(value));
    return std::isfinite(number) ? number : 0.0f;
}
// Letter case is ignored for element and attribute names alike.
bool Is(const char* name, const char* expected) {
    return EqualsNoCaseA(name, expected);
}

// Calls `apply(name, value)` for each attribute, in document order.
template <typename Apply>
void ForEachAttribute(const char** attributes, Apply apply) {
    // The parser passes a flat array of names and values ended by null: Name, A, Hidden, 1, null
    // gives two calls.
    for (const char** a = attributes; a != nullptr && a[0] != nullptr && a[1] != nullptr; a += 2) {
        apply(a[0], a[1]);
    }
}

// The race that child elements belong to. It stays the target after its end tag, until the next
// "Race" is added.
RaceDefinition* LastRace(CareerProfile& p) {
    return p.races.empty() ? nullptr : &p.races.back();
}
CareerCar* LastCar(CareerProfile& p) {
    return p.cars.empty() ? nullptr : &p.cars.back();
}

// Adds one entry per "Name" attribute, without looking for duplicates. A name no race has gets the
// shared invalid race, so the pointer is not null, and entries stay valid while more races are
// appended to the deque.
void AddRaceProgress(CareerProfile& p, std::vector<RaceProgress>& list, const char** attributes) {
    ForEachAttribute(attributes, [&](const char* name, const char* value) {
        if (Is(name, "Name")) {
            RaceProgress entry;
            entry.race = &FindRace(p, Text(value));
            list.push_back(entry);
        }
    });
}

void ReadOpponent(CareerProfile& p, RaceDefinition& race, const char** attributes) {
    // Added before the attributes are read, so an element without any still counts as an opponent
    // with default values.
    RaceOpponent& ai = race.opponents.emplace_back();
    ForEachAttribute(attributes, [&](const char* name, const char* value) {
        if (Is(name, "Name")) {
            ai.nameText = Integer(value);
        } else if (Is(name, "Car")) {
            ai.car = Text(value);
        } else if (Is(name, "Skin")) {
            ai.skin = Integer(value);
        } else if (Is(name, "Tuning0")) {
            ai.gearSetting = Real(value);
        } else if (Is(name, "Tuning1")) {
            ai.suspensionSetting = Real(value);
        } else if (Is(name, "Skill")) {
            ai.skill = Real(value);
        } else if (Is(name, "Image")) {
            // Without a video device the definitions still load; the opponent just has no image.
            auto* device = static_cast<VideoDevice*>(Engine.video);
            ai.image = device != nullptr ? device->LoadTexture(Text(value)) : nullptr;
            if (ai.image != nullptr) {
                // The profile owns the texture and frees it in its destructor; the opponent keeps
                // a plain pointer.
                p.loadedTextures.push_back(ai.image);
            }
        }
    });
}

// The set-up holds nine scales of each kind; a car keeps its first nine levels.
constexpr std::size_t MAX_UPGRADE_LEVELS = 9;

void ReadLevel(const CareerCar& car, std::vector<UpgradeLevel>& levels, const char* effectName,
               const char** attributes) {
    // With nine levels stored, the tenth element is logged and dropped; the first nine stay as
    // they are.
    if (levels.size() >= MAX_UPGRADE_LEVELS) {
        LogPrintf("Car %s: the %s levels beyond the ninth are left out", car.name, effectName);
        return;
    }
    UpgradeLevel& level = levels.emplace_back();
    ForEachAttribute(attributes, [&](const char* name, const char* value) {
        if (Is(name, "Cost")) {
            level.cost = Real(value);
        } else if (Is(name, "ValuePerc")) {
            // Percentages, costs and effects all pass through Real, so text that is no finite
            // number gives 0.
            level.valuePerc = Real(value);
        } else if (Is(name, effectName)) {
            level.effect = Real(value);
        }
    });
}

// The race elements; false when the element is none of them.
bool RaceElement(CareerProfile& p, const char* element, const char** attributes) {
    if (Is(element, "Race")) {
        // The reference stays good during the walk because the attributes add no further race.
        RaceDefinition& race = p.races.emplace_back();
        ForEachAttribute(attributes, [&](const char* name, const char* value) {
            if (Is(name, "Name")) {
                race.name = Text(value);
            } else if (Is(name, "Hidden")) {
                race.hidden = Integer(value) != 0 ? 1 : 0;
            } else if (Is(name, "Ghost")) {
                race.ghost = Integer(value) != 0 ? 1 : 0;
            } else if (Is(name, "Popup")) {
                race.popup = Text(value);
            }
        });
        return true;
    }
    // The name is recognised before a race is looked for, so a race child is claimed here even
    // when no race exists yet.
    const bool raceElement = Is(element, "Script") || Is(element, "Display") || Is(element, "AI") ||
                             Is(element, "Results") || Is(element, "UnlockCount") ||
                             Is(element, "UnlockCar") || Is(element, "Unlock");
    if (!raceElement) {
        return false;
    }
    RaceDefinition* race = LastRace(p);
    if (race == nullptr) {
        // Reporting the element as handled stops it from being offered to the other readers; with
        // no race to hold it, its content is ignored.
        return true;
    }
    if (Is(element, "Script")) {
        ForEachAttribute(attributes, [&](const char* name, const char* value) {
            if (Is(name, "Name")) {
                race->script = Text(value);
            } else if (Is(name, "LapCount")) {
                race->lapCount = Integer(value);
            }
        });
    } else if (Is(element, "Display")) {
        ForEachAttribute(attributes, [&](const char* name, const char* value) {
            if (Is(name, "Panel")) {
                race->panel = Text(value);
            } else if (Is(name, "GhostPanel")) {
                race->ghostPanel = Text(value);
            } else if (Is(name, "Name")) {
                race->nameText = Integer(value);
            } else if (Is(name, "Type")) {
                race->typeText = Integer(value);
            } else if (Is(name, "Description")) {
                race->descriptionText = Integer(value);
            } else if (Is(name, "Text")) {
                race->text = Integer(value);
            }
        });
    } else if (Is(element, "AI")) {
        ReadOpponent(p, *race, attributes);
    } else if (Is(element, "Results")) {
        ForEachAttribute(attributes, [&](const char* name, const char* value) {
            if (Is(name, "Win")) {
                race->winReward = Integer(value);
            } else if (Is(name, "Lose")) {
                race->loseReward = Integer(value);
            }
        });
    } else if (Is(element, "UnlockCount")) {
        ForEachAttribute(attributes, [&](const char* name, const char* value) {
            if (Is(name, "MinMax")) {
                // Attributes apply in document order, so a later one wins: MinMax 2 followed by
                // Max 4 gives 2 to 4, while Max 4 followed by MinMax 2 gives 2 to 2.
                race->unlockCountMin = race->unlockCountMax = Integer(value);
            } else if (Is(name, "Min")) {
                race->unlockCountMin = Integer(value);
            } else if (Is(name, "Max")) {
                race->unlockCountMax = Integer(value);
            }
        });
    } else if (Is(element, "UnlockCar")) {
        ForEachAttribute(attributes, [&](const char* name, const char* value) {
            if (Is(name, "Name")) {
                race->unlockCars.push_back(Text(value));
            }
        });
    } else {
        // Only "Unlock" is left here. Without a "Chance" attribute the chance keeps its default of
        // -1.
        RaceUnlock& unlock = race->unlocks.emplace_back();
        ForEachAttribute(attributes, [&](const char* name, const char* value) {
            if (Is(name, "Chance")) {
                unlock.chance = Real(value);
            } else if (Is(name, "Race")) {
                unlock.race = Text(value);
            } else if (Is(name, "Choice")) {
                unlock.choices.push_back(Text(value));
            }
        });
    }
    return true;
}

// The opening elements of a new profile; false when the element is none of them.
bool AvailableElement(CareerProfile& p, const char* element, const char** attributes) {
    // These elements refer to races and cars by name, so the definitions must have been read
    // before them.
    if (Is(element, "AvailableRace")) {
        AddRaceProgress(p, p.careerRaces, attributes);
    } else if (Is(element, "AvailableGhostRace")) {
        AddRaceProgress(p, p.ghostRaces, attributes);
    } else if (Is(element, "AvailableMPRace")) {
        AddRaceProgress(p, p.mpRaces, attributes);
    } else if (Is(element, "AvailableCar")) {
        ForEachAttribute(attributes, [&](const char* name, const char* value) {
            if (Is(name, "Name")) {
                // A name no car has stores a null pointer, so the list can hold null entries.
                p.availableCars.push_back(p.FindCareerCar(Text(value)));
            }
        });
    } else if (Is(element, "AvailableMoney")) {
        ForEachAttribute(attributes, [&](const char* name, const char* value) {
            if (Is(name, "Value")) {
                p.money = Integer(value); // saturates at the 32-bit limits
            }
        });
    } else if (Is(element, "ActiveAvailableCar")) {
        ForEachAttribute(attributes, [&](const char* name, const char* value) {
            if (Is(name, "Name")) {
                p.activeShopCar = p.FindCareerCar(Text(value));
            }
        });
    } else {
        return false;
    }
    return true;
}

// The last reader in the chain: an element it does not know either is passed over silently, which
// lets unknown tags stand in a script.
void CarElement(CareerProfile& p, const char* element, const char** attributes) {
    if (Is(element, "Car")) {
        CareerCar& car = p.cars.emplace_back();
        ForEachAttribute(attributes, [&](const char* name, const char* value) {
            if (Is(name, "Name")) {
                car.name = Text(value);
            }
        });
        return;
    }
    const bool carElement = Is(element, "Type") || Is(element, "Price") || Is(element, "Repair") ||
                            Is(element, "Transmission") || Is(element, "Engine") || Is(element, "Nitro");
    // Stays null both for an unknown element and for a car child that comes before the first
    // "Car"; either way nothing is read.
    CareerCar* car = carElement ? LastCar(p) : nullptr;
    if (car == nullptr) {
        return;
    }
    if (Is(element, "Type")) {
        ForEachAttribute(attributes, [&](const char* name, const char* value) {
            if (Is(name, "Name")) {
                // Types keep their document order, which gives the index that OwnedCar::type uses.
                // A car that gets none here is given its own name by the profile's constructor.
                car->types.push_back(Text(value));
            }
        });
    } else if (Is(element, "Price")) {
        ForEachAttribute(attributes, [&](const char* name, const char* value) {
            if (Is(name, "Buy")) {
                car->buyPrice = Real(value);
            } else if (Is(name, "Sell")) {
                car->sellPrice = Real(value);
            }
        });
    } else if (Is(element, "Repair")) {
        ForEachAttribute(attributes, [&](const char* name, const char* value) {
            if (Is(name, "Cost")) {
                car->repairCost = Real(value);
            } else if (Is(name, "ValuePerc")) {
                car->repairValuePerc = Real(value);
            } else if (Is(name, "Default")) {
                car->repairDefault = Real(value);
            }
        });
    } else if (Is(element, "Transmission")) {
        ReadLevel(*car, car->transmissionLevels, "TransmissionEff", attributes);
    } else if (Is(element, "Engine")) {
        // The attribute name passed in decides what fills the level's effect: "TorqueScale" here,
        // "TransmissionEff" for a transmission.
        ReadLevel(*car, car->engineLevels, "TorqueScale", attributes);
    } else {
        // "Nitro" is the only name left of those accepted above.
        ForEachAttribute(attributes, [&](const char* name, const char* value) {
            if (Is(name, "Cost")) {
                car->nitroCost = Real(value);
            } else if (Is(name, "ValuePerc")) {
                car->nitroValuePerc = Real(value);
            } else if (Is(name, "Max")) {
                car->nitroMax = Real(value);
            } else if (Is(name, "Default")) {
                car->nitroDefault = Real(value);
            }
        });
    }
}

void StartElement(void* userData, const XML_Char* element, const XML_Char** attributes) {
    // The pointer is the ParseState that ParseCareerXml registered; it lives on that function's
    // stack for the whole parse.
    auto& state = *static_cast<ParseState*>(userData);
    CareerXmlStartElement(*state.profile, element, attributes, state.elements);
}

// End tags need no work, because children attach to the last race or car and not to an open
// parent.
void EndElement(void*, const XML_Char*) {}

// Lets a unique_ptr free the parser on each way out of the parse.
struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

} // namespace

void CareerXmlStartElement(CareerProfile& p, const char* element, const char** attributes,
                           CareerXmlElements elements) {
    if (Is(element, "File")) {
        ForEachAttribute(attributes, [&](const char* name, const char* value) {
            if (Is(name, "Name")) {
                // The included file is read completely before the outer parse goes on, so its
                // definitions land at this position. If it adds a race or car, later child
                // elements of the outer file attach to that one.
                LoadCareerXml(p, Text(value), elements);
            }
        });
        return;
    }
    // Used after a saved profile was read. Everything but these two lists is left out, since
    // "AvailableMoney" would overwrite the saved money and the available cars and races would be
    // added to the saved ones.
    if (elements == CAREER_XML_GHOST_AND_MP_RACES) {
        if (Is(element, "AvailableGhostRace")) {
            AddRaceProgress(p, p.ghostRaces, attributes);
        } else if (Is(element, "AvailableMPRace")) {
            AddRaceProgress(p, p.mpRaces, attributes);
        }
        return;
    }
    // The order of the readers does not change the result, as no element name is known to two of
    // them; the first that claims the element ends the search.
    if (RaceElement(p, element, attributes) || AvailableElement(p, element, attributes)) {
        return;
    }
    CarElement(p, element, attributes);
}

// Elements take effect as the parser meets them, so an error halfway leaves everything before it
// in the profile. False therefore means incomplete, not unchanged.
bool ParseCareerXml(CareerProfile& profile, const WString& path, const std::string& bytes,
                    CareerXmlElements elements) {
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (parser == nullptr) {
        LogPrintf("%s contains errors", path);
        return false;
    }
    ParseState state{&profile, elements};
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), StartElement, EndElement);
    // The parser takes its length as an int, so larger input is refused before the cast. XML_TRUE
    // marks the buffer as the whole document, which makes a missing end tag or an empty file an
    // error.
    const bool ok =
        bytes.size() <= static_cast<std::size_t>(INT_MAX) &&
        XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_OK;
    if (!ok) {
        LogPrintf("%s contains errors", path);
    }
    return ok;
}

// Returns nothing to the caller: a file that cannot be read or parsed is logged, and the profile
// is built from the rest.
void LoadCareerXml(CareerProfile& profile, const WString& path, CareerXmlElements elements) {
    std::vector<WString>& reading = ReadingFiles();
    for (const WString& open : reading) {
        // Only files still being read count, compared by path in any letter case. A file named
        // twice in a row is read twice, because its path is off the stack again by then.
        if (EqualsNoCase(open, path)) {
            LogPrintf("%s includes itself", path);
            return;
        }
    }
    if (reading.size() >= MAX_INCLUDE_DEPTH) {
        LogPrintf("%s includes itself", path);
        return;
    }
    std::string bytes;
    {
        // The inner block closes the file before parsing, so a chain of includes does not keep
        // each outer file open.
        std::unique_ptr<ReadStream> stream(OpenFile(path));
        if (stream == nullptr || stream->size < 0) {
            LogPrintf("%s is not readable", path);
            return;
        }
        bytes.resize(static_cast<std::size_t>(stream->size));
        const std::int32_t read = stream->Read(bytes.data(), stream->size);
        // Cuts the buffer to what was really read: 600 of 1000 bytes leaves 600, and a negative
        // result leaves none, which the parser then reports.
        bytes.resize(static_cast<std::size_t>(std::max(read, 0)));
    }
    // The path must be on the stack during the parse, because includes come back into this
    // function from there. It is removed whether or not the parse succeeded.
    reading.push_back(path);
    ParseCareerXml(profile, path, bytes, elements);
    reading.pop_back();
}

// A race without a name goes by its script, and lookups and duplicate checks use the same rule.
WString RaceDisplayName(const RaceDefinition& race) {
    return race.name.empty() ? race.script : race.name;
}

// Built on first use and not deleted, so references to it stay valid until the process ends.
RaceDefinition& InvalidRace() {
    static RaceDefinition* invalid = [] {
        auto* race = new RaceDefinition();
        race->name = u"Invalid";
        return race;
    }();
    return *invalid;
}

// Tested by name and not by address, so a script race called "Invalid" in any letter case counts
// as invalid too.
bool IsInvalidRace(const RaceDefinition& race) {
    return EqualsNoCase(race.name, u"Invalid");
}

// Gives the first match when several races share a name. It always returns a usable reference; for
// an unknown name that is the shared invalid race, which callers detect with IsInvalidRace.
RaceDefinition& FindRace(CareerProfile& profile, const WString& name) {
    for (RaceDefinition& race : profile.races) {
        if (EqualsNoCase(RaceDisplayName(race), name)) {
            return race;
        }
    }
    return InvalidRace();
}
