#pragma once
// The creation of a placed world object from its property text: the text is parsed in the variable-file
// syntax (includes from "Maps\Properties\"), ENTITY picks the class and VIS and VISRANGE the fade.
// Main thread.

#include "core/EngineString.h"

class VarTree;
class WorldGame;
class kxWorldObject;

// The object the table's ENTITY names (compared without case), given its settings; an unlisted name
// gives a kxBuilding when HP is not -1, else a plain kxWorldObject. The name is not used.
kxWorldObject* CreateWorldEntity(WorldGame& game, const WString& name, const VarTree& properties);

// CreateWorldEntity on the parsed text, then the fade: ALPHA_NEAR (100000 when unset) and ALPHA_RANGE
// (ALPHA_NEAR when unset), replaced by VIS and VISRANGE; VIS also sets the object's own-settings flag.
// Never null.
kxWorldObject* CreateWorldObject(WorldGame& game, const WString& name, const WString& propertyText);

// The placement step's form: the object of the properties file "Maps\Properties\" + propertiesName.
kxWorldObject* CreatePlacedEntity(WorldGame& game, const WString& name, const WString& propertiesName);
