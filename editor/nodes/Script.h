#pragma once
// The node types that join scripts and keep them in step: the Script Link, which brings a second
// mission script into play, and the script sync, titled "Time Trigger", which waits before firing.

#include "editor/EditNodeClass.h"
#include "editor/nodes/NodeForms.h"
#include "triggers/ScriptLink.h"
#include "triggers/ScriptSync.h"

extern const EditClassInfo kxEditScriptLinkClass;
extern const EditClassInfo kxEditScriptSyncClass;

// Gives the palette entries of these types their tools.
void RegisterScriptNodeTools();

class kxEditScriptLink : public EditNodeClass<kxEditScriptLink, kxScriptLink, kxEditScriptLinkClass> {
public:
    kxEditScriptLink();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};

class kxEditScriptSync : public EditNodeClass<kxEditScriptSync, kxScriptSync, kxEditScriptSyncClass> {
public:
    kxEditScriptSync();
    void UpdateCaption();
    bool Settings(mfc::CWnd* parent) override;
};
