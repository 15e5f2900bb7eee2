#pragma once
// The race HUD's menu functions. Each maker gives one new function object; LOADRACINGHUDFUNCTIONS
// registers one of each, in the order of its table.

#include "core/objects/MessageHandler.h"

#include <memory>

using HudFunctionMaker = std::unique_ptr<MessageHandler> (*)();

// Gauges and indicators (HudGauges.cpp).
extern const HudFunctionMaker MakeMenuRotator;
extern const HudFunctionMaker MakeMenuPosition;
extern const HudFunctionMaker MakePlayerSpeed;
extern const HudFunctionMaker MakePlayerRPM;
extern const HudFunctionMaker MakePlayerGear;
extern const HudFunctionMaker MakePlayerBoost;
extern const HudFunctionMaker MakePlayerCrosshair;
extern const HudFunctionMaker MakeRaceWrongWay;
extern const HudFunctionMaker MakeRaceConnectionInterrupted;
extern const HudFunctionMaker MakePlayerInCar;

// The rear-view mirror (HudMirror.cpp).
extern const HudFunctionMaker MakePlayerMirror;

// The mini-map and the player list (HudPlayers.cpp).
extern const HudFunctionMaker MakePlayerMap;
extern const HudFunctionMaker MakeRacePlayers;

// Standings and the result panel (HudStandings.cpp).
extern const HudFunctionMaker MakePlayerRacePos;
extern const HudFunctionMaker MakePlayerRaceLap;
extern const HudFunctionMaker MakeRaceTime;
extern const HudFunctionMaker MakeRaceNextPlayer;
extern const HudFunctionMaker MakeRacePrevPlayer;
extern const HudFunctionMaker MakeRaceResultsHelpLine;
extern const HudFunctionMaker MakeRaceResultsName;
extern const HudFunctionMaker MakeRaceResultsPlace;
extern const HudFunctionMaker MakeRaceResultsTopSpeed;
extern const HudFunctionMaker MakeRaceResultsFastestLap;
extern const HudFunctionMaker MakeRaceResultsTotalTime;
extern const HudFunctionMaker MakeRaceResultsPrevCar;
extern const HudFunctionMaker MakeRaceResultsNextCar;
extern const HudFunctionMaker MakeRaceResultsContinue;
extern const HudFunctionMaker MakePlayerInRace;

// Pause, the game message and the bonus (HudBasics.cpp).
extern const HudFunctionMaker MakeRaceBonus;
extern const HudFunctionMaker MakePauseFunc;
extern const HudFunctionMaker MakeHUDMessage;

// Registers one object of each function, kept until the program ends. Running it again changes nothing
// visible: the menu-function map keeps the first object of an id.
void LoadRacingHudFunctions();
