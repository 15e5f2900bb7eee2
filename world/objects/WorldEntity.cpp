/*
 * Builds world objects from property text. CreatePlacedEntity wraps a file name in an include
 * line, CreateWorldObject parses the text and sets the alpha distances, and CreateWorldEntity
 * picks the class from the properties. The caller receives a raw pointer to a new object.
 */
#include "world/objects/WorldEntity.h"

#include "core/VarTree.h"
#include "world/objects/DamageObject.h"
#include "world/objects/Lumo.h"
#include "world/objects/PostAndArrow.h"
#include "world/objects/StreetFurniture.h"
#include "world/objects/TreeBuilding.h"
#include "world/objects/WallSurface.h"
#include "world/render/Ocean.h"

namespace {

constexpr float DEFAULT_ALPHA_NEAR = 100000.0f;
const WString PROPERTIES_FOLDER = u"Maps\\Properties\\";

bool SameNoCase(const WString& a, const char16_t* b) {
    return EqualsNoCase(a, b);
}

// Returns the concrete type, so creating and loading fit in one return statement and T's own
// LoadProperties is called.
template <typename T>
T* WithProperties(T* object, const VarTree& properties) {
    object->LoadProperties(properties);
    return object;
}

} // namespace

// The entity name is compared first and without regard to case, so "KXTREE" with hit points is
// still a tree. Only an empty or unlisted name reaches the hit point check at the end.
kxWorldObject* CreateWorldEntity(WorldGame& game, const WString&, const VarTree& properties) {
    const WString entity = properties.GetString(u"ENTITY", u"");
    const float hitPoints = properties.Get(u"HP").GetFloat(-1.0f);
    const WString damage = properties.GetString(u"DMG", u"");
    const WString sound = properties.GetString(u"SND", u"");
    if (SameNoCase(entity, u"kxOcean")) {
        return new kxOcean(game);
    }
    if (SameNoCase(entity, u"kxTree")) {
        return new kxTree(game, damage, sound);
    }
    if (SameNoCase(entity, u"kxTrackArrow")) {
        return new kxTrackArrow(game);
    }
    if (SameNoCase(entity, u"kxCollisionWall")) {
        return new kxCollisionWall(game);
    }
    if (SameNoCase(entity, u"kxDamageObject")) {
        return WithProperties(new kxDamageObject(game, sound), properties);
    }
    if (SameNoCase(entity, u"kxContactSurface")) {
        auto* surface = new kxContactSurface(game);
        surface->LoadProperties(properties);
        return surface;
    }
    if (SameNoCase(entity, u"kxFlitsPaal")) {
        return WithProperties(new kxFlitsPaal(game, sound), properties);
    }
    if (SameNoCase(entity, u"kxQuillBonus")) {
        return new kxQuillBonus(game);
    }
    if (SameNoCase(entity, u"kxStreetLight")) {
        return WithProperties(new kxStreetLight(game), properties);
    }
    if (SameNoCase(entity, u"kxLumoObject")) {
        auto* board = new kxLumoObject(game);
        board->SetupFromProperties(properties);
        return board;
    }
    // An HP of -1 means the same as none: a plain object. Any other value, such as 200, makes a
    // building.
    if (hitPoints != -1.0f) {
        return WithProperties(new kxBuilding(game, damage, sound), properties);
    }
    return new kxWorldObject();
}

kxWorldObject* CreateWorldObject(WorldGame& game, const WString& name, const WString& propertyText) {
    // The parsed properties are freed on return, so an object has to copy what it wants to keep.
    const std::unique_ptr<VarTree> properties = LoadVarFile(propertyText, PROPERTIES_FOLDER);
    kxWorldObject* object = CreateWorldEntity(game, name, *properties);
    float alphaNear = ConsoleVariables.Get(u"ALPHA_NEAR").GetFloat(DEFAULT_ALPHA_NEAR);
    // The range falls back to the console's near value, read before VIS can change it. With
    // ALPHA_NEAR 500, no ALPHA_RANGE and VIS 300, near becomes 300 and the range stays 500.
    float alphaRange = ConsoleVariables.Get(u"ALPHA_RANGE").GetFloat(alphaNear);
    std::uint8_t own = 0;
    if (properties->Has(u"VIS")) {
        // Only VIS marks the settings as the object's own; VISRANGE alone changes the range and
        // leaves the mark at 0.
        own = 1;
        alphaNear = properties->Get(u"VIS").GetFloat(alphaNear);
    }
    if (properties->Has(u"VISRANGE")) {
        alphaRange = properties->Get(u"VISRANGE").GetFloat(alphaRange);
    }
    object->alphaNear = alphaNear;
    object->alphaRange = alphaRange;
    object->ownAlphaSettings = own;
    return object;
}

kxWorldObject* CreatePlacedEntity(WorldGame& game, const WString& name, const WString& propertiesName) {
    // The include line's CR ends it; the variable-file parser takes care of the rest.
    return CreateWorldObject(game, name, u"FILE " + propertiesName + u"\r\n");
}
