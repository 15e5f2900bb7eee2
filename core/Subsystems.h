#pragma once
// The start-up lists that the folders above core fill: each folder has one function,
// Register<Folder>Subsystem (RegisterRenderSubsystem, RegisterUiSubsystem, RegisterWorldSubsystem ...),
// declared in its own <Folder>Subsystem.h, which app/ calls once at start-up before kxEngine::Setup.
// That function registers, through core's hooks:
//   - creatable classes with RegisterCreatableClass (core/objects/CreatableClasses.h);
//   - module factories with RegisterMLPFactory (core/MLP.h);
//   - console commands with RegisterSubsystemCommand (below);
//   - steps run at fixed points of the program (below).
// Every list keeps registration order; nothing is ever removed. Registration and the runs happen on
// the main thread. Core owns none of the registered objects: commands and the code behind the steps
// stay with their folders and must outlive the program's run.

class ConsoleCommand;

using SubsystemStep = void (*)();

// A command for the engine's command map, entered after the game commands by RegisterGameCommands
// (in every mode). A name the map already holds keeps its first entry (MLP::AddCommand).
void RegisterSubsystemCommand(ConsoleCommand* command);

// Device set-up: run by RegisterGameCommands after its commands, only when a video device exists, in
// registration order (the renderer's unit models, then the menu system's fonts). Null is ignored.
void RegisterDeviceSetupStep(SubsystemStep step);

// Release: run by kxEngine::Shutdown after the console is deleted, where the default font goes (before
// the audio, video and window), in reverse registration order. Null is ignored.
void RegisterReleaseStep(SubsystemStep step);

// Mission start: run each time a mission script starts (the start trigger calls RunMissionStartSteps),
// in registration order; the renderer's AnimatedTexture::ResetAll is one. Null is ignored.
void RegisterMissionStartStep(SubsystemStep step);

// The runs, for the points named above.
void EnterSubsystemCommands();
void RunDeviceSetupSteps();
void RunReleaseSteps();
void RunMissionStartSteps();
