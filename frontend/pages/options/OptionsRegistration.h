#pragma once
// The options group's functions joined to the page commands: continue and exit for the whole program,
// the rest into LOADOPTIONS's ordered steps, and the language images' release step. Called once by the
// pages' start-up, before the first menu instance.

void RegisterOptionsFunctions();
