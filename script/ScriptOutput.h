#pragma once
// The script front end's lines on the process's standard output (grammar information, error
// reports, parse trees), as UTF-8. The text is written as it stands, never read as a format.

#include "core/EngineString.h"

void WriteScriptOutput(const WString& text);
