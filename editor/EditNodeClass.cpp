/*
 * Builds an editor class's names, taking its id from the runtime name.
 */
#include "editor/EditNodeClass.h"

EditClassInfo::EditClassInfo(const char* editorName, const char* runtimeName)
    : name(WidenString(editorName)), classId(HashName(runtimeName)) {}
