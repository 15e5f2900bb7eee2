#pragma once
// LOADRACINGFUNCTIONS: the current profile from "Misc\Default.KRS", the multiplayer session (when the
// network layer has filled its factory) and the career page's 71 functions, made and registered in
// their fixed order. A row whose function is not built yet is skipped. A second run logs and does
// nothing until ReleaseRacingFunctions. Main thread only.

#include "core/EngineString.h"
#include "core/objects/MessageHandler.h"

#include <array>
#include <cstddef>
#include <memory>

class MPSessionLink;

using CareerFunctionMaker = std::unique_ptr<MessageHandler> (*)();

// One row: the name it is registered under (the five kxAIName objects under "kxAIName0" to "4"),
// whether the class name itself is that name, and the maker (null while the class is not built).
struct CareerFunctionRow {
    const char16_t* name;
    bool byClassId;
    CareerFunctionMaker make;
};

inline constexpr std::size_t CAREER_FUNCTION_ROWS = 71;
inline constexpr std::size_t RACE_START_ROW = 29; // numbered from 1

std::array<CareerFunctionRow, CAREER_FUNCTION_ROWS>& CareerFunctionRows();

void LoadRacingFunctions();
bool RacingFunctionsLoaded();
// The release: a waiting profile change written, the functions unregistered and freed, the session
// and the profile freed.
void ReleaseRacingFunctions();

// The kxRaceStart object the loader made, or null.
MessageHandler* RaceStarter();
// The multiplayer session, or null (no network layer, or before the loader).
MPSessionLink* CareerSession();
