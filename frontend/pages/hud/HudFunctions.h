#pragma once
// The race HUD's menu functions. Each maker gives one new function object (null while its file does
// not make it yet); LOADRACINGHUDFUNCTIONS registers one of each, in the order below.

#include "core/objects/MessageHandler.h"

#include <memory>

using HudFunctionMaker = std::unique_ptr<MessageHandler> (*)();

// Gauges and indicators (HudGauges.cpp).
std::unique_ptr<MessageHandler> MakeMenuRotator();
std::unique_ptr<MessageHandler> MakeMenuPosition();
std::unique_ptr<MessageHandler> MakePlayerSpeed();
std::unique_ptr<MessageHandler> MakePlayerRPM();
std::unique_ptr<MessageHandler> MakePlayerGear();
std::unique_ptr<MessageHandler> MakePlayerBoost();
std::unique_ptr<MessageHandler> MakePlayerCrosshair();
std::unique_ptr<MessageHandler> MakeRaceWrongWay();
std::unique_ptr<MessageHandler> MakeRaceConnectionInterrupted();

// The rear-view mirror (HudMirror.cpp).
std::unique_ptr<MessageHandler> MakePlayerMirror();

// The mini-map and the player list (HudPlayers.cpp).
std::unique_ptr<MessageHandler> MakePlayerMap();
std::unique_ptr<MessageHandler> MakeRacePlayers();

// Standings and the result panel (HudStandings.cpp).
std::unique_ptr<MessageHandler> MakePlayerRacePos();
std::unique_ptr<MessageHandler> MakePlayerRaceLap();
std::unique_ptr<MessageHandler> MakeRaceTime();
std::unique_ptr<MessageHandler> MakeRaceNextPlayer();
std::unique_ptr<MessageHandler> MakeRacePrevPlayer();
std::unique_ptr<MessageHandler> MakeRaceResultsHelpLine();
std::unique_ptr<MessageHandler> MakeRaceResultsName();
std::unique_ptr<MessageHandler> MakeRaceResultsPlace();
std::unique_ptr<MessageHandler> MakeRaceResultsTopSpeed();
std::unique_ptr<MessageHandler> MakeRaceResultsFastestLap();
std::unique_ptr<MessageHandler> MakeRaceResultsTotalTime();
std::unique_ptr<MessageHandler> MakeRaceResultsPrevCar();
std::unique_ptr<MessageHandler> MakeRaceResultsNextCar();
std::unique_ptr<MessageHandler> MakeRaceResultsContinue();

// Pause, the game message and the bonus (HudBasics.cpp).
std::unique_ptr<MessageHandler> MakeRaceBonus();
std::unique_ptr<MessageHandler> MakePauseFunc();
std::unique_ptr<MessageHandler> MakeHUDMessage();

// Registers one object of each function, kept until the program ends. Running it again changes nothing
// visible: the menu-function map keeps the first object of an id.
void LoadRacingHudFunctions();
