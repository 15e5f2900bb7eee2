#pragma once
// The script language's start-up registration: the console commands SCRIPTLOAD, SCRIPTRUN,
// SCRIPTSTOP and SCRIPTINFO (script/ScriptHost.h). Nothing loads at start-up.

void RegisterScriptSubsystem();
