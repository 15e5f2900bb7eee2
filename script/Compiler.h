#pragma once
// The script compiler: the parse tree of one source file (trimmed, as LalrParser makes it) becomes
// one ScriptClass per class declared in it, with symbolic VM code for every method. It writes the
// compile log ("Compiling class", "Compiling function", one opcode name a line) and its errors
// through the engine log. Main thread only.

#include "core/EngineString.h"
#include "script/ScriptClass.h"

#include <vector>

class ReductionNode;

// Appends the file's classes to `classes` (the caller owns them) and returns the number of errors
// logged; the classes are appended whatever that count.
int CompileTree(const WString& fileName, std::vector<ScriptClass*>& classes, ReductionNode* root);
