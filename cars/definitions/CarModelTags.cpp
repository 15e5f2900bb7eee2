// What a car takes from its body model: the tag points, the chassis box and wheels, the boost nodes
// and the nodes of the chosen part variations.

#include "cars/definitions/CarDefinition.h"
#include "core/Logger.h"
#include "core/VarTree.h"
#include "core/game/PlayerSlot.h"
#include "render/Model.h"

#include <algorithm>
#include <bit>
#include <memory>

namespace {

// Parts past this count have no word of their own in the control block; ApplyCarPartChoices gives
// them choice 0.
constexpr std::size_t CONTROL_PART_CHOICES = 32;
constexpr std::size_t FIRST_PART_CHOICE_WORD = 2;
// The box starts inside out, low at +1e8 and high at -1e8, so the first CAR node replaces both
// corners whatever its position.
constexpr float BOUNDS_START = 1e8f;
const char16_t* const WHEEL_NODES[4] = {u"WHEEL_1", u"WHEEL_2", u"WHEEL_3", u"WHEEL_4"};

CarLightPoint LightAt(const Vec3& position) {
    CarLightPoint point;
    point.Position = position;
    return point;
}

// The tag's first point places the light; the second serves only to measure the radius. Points (0,
// 0, 0) and (0, 3, 4) give a radius of 5.
void AddCopLight(CarDefinition& d, const MeshHelper& tag, std::uint32_t colour) {
    CopLightPoint& light = d.CopLights.emplace_back();
    light.Position = tag.first;
    light.Radius = Vec3::Length(Vec3Sub(tag.second, tag.first));
    light.ColourIndex = colour;
}

// Hides every variation node of the part but the chosen one.
void ShowChoice(const CarPart& part, std::int32_t choice, Model& model) {
    // A choice outside the list, such as -1, matches no index and so hides every variation node
    // found. A Ref without a node in this model is skipped.
    for (std::size_t j = 0; j < part.Variations.size(); ++j) {
        if (ModelNode* node = model.FindNode(part.Variations[j].Ref)) {
            node->hidden = static_cast<std::int32_t>(j) != choice;
        }
    }
}

} // namespace

void CollectCarModelTags(CarDefinition& definition, const ModelInstance& model) {
    CriticalSectionLock hold(CarDefinitionsLock());
    // Cars that share a definition may each come here, but the lists are appended to, so a second
    // pass would double every light and trail point. Flag and lists change under the same lock.
    if (definition.ModelTagsDone != 0) {
        return;
    }
    definition.ModelTagsDone = 1;
    for (std::uint32_t i = 0; i < model.helpers.count; ++i) {
        const MeshHelper& tag = model.helpers.data[i];
        // Names are compared by their start, so numbered tags such as COP_RED1 count too.
        // 3RDBRAKELIGHT does not begin with BRAKELIGHT and therefore lands in one list only.
        if (StartsWithNoCase(tag.name, u"COP_RED")) {
            AddCopLight(definition, tag, CopLightPoint::COLOUR_RED);
        }
        if (StartsWithNoCase(tag.name, u"COP_BLUE")) {
            AddCopLight(definition, tag, CopLightPoint::COLOUR_BLUE);
        }
        if (StartsWithNoCase(tag.name, u"TRAIL")) {
            definition.TrailPoints.push_back(tag.first);
        }
        if (StartsWithNoCase(tag.name, u"HEADLIGHT")) {
            definition.HeadLights.push_back(LightAt(tag.first));
        }
        if (StartsWithNoCase(tag.name, u"BRAKELIGHT")) {
            definition.BrakeLights.push_back(LightAt(tag.first));
        }
        if (StartsWithNoCase(tag.name, u"3RDBRAKELIGHT")) {
            definition.ThirdBrakeLights.push_back(LightAt(tag.first));
        }
        if (StartsWithNoCase(tag.name, u"REARLIGHT")) {
            definition.RearLights.push_back(LightAt(tag.first));
        }
        // There is one driver position, so with several DRIVER tags the last one wins.
        if (StartsWithNoCase(tag.name, u"DRIVER")) {
            definition.DriverPosition = tag.first;
        }
    }
    // The call below takes the definitions lock again while this function still holds it, so that
    // lock must let the same thread enter twice.
    if (ToInt(ConsoleVariables.GetString(u"AUTOCOMPUTE_CARS", WString())) != 0) {
        RecomputeCarBounds(definition);
    }
}

// Measures the box and wheels on a temporary copy of the first chassis file, which is freed on
// return. The flag is set before loading, so a definition without a chassis file or a CAR node is
// not tried again.
void RecomputeCarBounds(CarDefinition& definition) {
    CriticalSectionLock hold(CarDefinitionsLock());
    if (definition.BoundsDone != 0) {
        return;
    }
    definition.BoundsDone = 1;
    LogPrintf("Recomputing bounds for %s", definition.Name);

    std::unique_ptr<Model> model;
    if (!definition.ChassisFiles.empty()) {
        model = std::make_unique<Model>(definition.ChassisFiles[0],
                                        definition.Skins.empty() ? WString() : definition.Skins[0].Name);
    }
    Vec3 low{BOUNDS_START, BOUNDS_START, BOUNDS_START};
    Vec3 high{-BOUNDS_START, -BOUNDS_START, -BOUNDS_START};
    bool hasBox = false;
    const std::uint32_t nodeCount = model != nullptr ? model->nodes.count : 0;
    for (std::uint32_t i = 0; i < nodeCount; ++i) {
        const ModelNode& node = model->nodes.data[i];
        if (StartsWithNoCase(node.name, u"CAR")) {
            const Vec3& c = node.nodeBox.centre;
            const Vec3& e = node.nodeBox.halfExtents;
            // The box grows to hold each CAR node: centre 1 with half extent 2 covers -1 to 3 on
            // that axis.
            low = {std::min(low.x, c.x - e.x), std::min(low.y, c.y - e.y), std::min(low.z, c.z - e.z)};
            high = {std::max(high.x, c.x + e.x), std::max(high.y, c.y + e.y), std::max(high.z, c.z + e.z)};
            hasBox = true;
            continue;
        }
        for (int w = 0; w < 4; ++w) {
            if (StartsWithNoCase(node.name, WHEEL_NODES[w])) {
                // A wheel without a node keeps the position and radius the definition already had.
                // The radius is half the node's height.
                definition.WheelPositions[w] = node.position;
                definition.WheelRadii[w] = node.nodeBox.halfExtents.y;
                break;
            }
        }
    }

    if (hasBox) {
        Vec3 centre = Vec3Scale(Vec3Add(low, high), 0.5f);
        Vec3 half = Vec3Sub(high, centre);
        float highestWheel = definition.WheelPositions[0].y;
        for (const Vec3& wheel : definition.WheelPositions) {
            highestWheel = std::max(highestWheel, wheel.y);
        }
        // The box's underside is lifted to the highest wheel centre, then centre and half size are
        // taken anew. With y from 0 to 4 and the highest wheel at 1, the box runs from 1 to 4:
        // centre 2.5, half size 1.5.
        low.y = std::max(centre.y - half.y, highestWheel);
        high = Vec3Add(centre, half);
        centre = Vec3Scale(Vec3Add(low, high), 0.5f);
        half = Vec3Sub(high, centre);
        definition.BoxCentre = centre;
        definition.BoxHalfSize = half;
    } else {
        LogPrintf("%s has no CAR node: the car keeps its box",
                  definition.ChassisFiles.empty() ? definition.Name : definition.ChassisFiles[0]);
    }

    // This runs even when no box was found, from whatever wheel positions the definition holds by
    // now.
    const Vec3* wheels = definition.WheelPositions;
    definition.WheelPairCentre12 = Vec3Scale(Vec3Add(wheels[0], wheels[1]), 0.5f);
    definition.WheelPairCentre34 = Vec3Scale(Vec3Add(wheels[2], wheels[3]), 0.5f);
    definition.WheelBaseCentre =
        Vec3Scale(Vec3Add(definition.WheelPairCentre12, definition.WheelPairCentre34), 0.5f);
    // Only the height and the z position of the centres are kept; x is set to 0, so uneven wheel
    // nodes cannot shift them sideways.
    definition.WheelPairCentre12.x = 0.0f;
    definition.WheelPairCentre34.x = 0.0f;
    definition.WheelBaseCentre.x = 0.0f;
}

// Hides the nodes whose names start with BOOST, then draws the model. The hidden flags stay set
// after the draw.
void MarkBoostNodes(const Matrix44& matrix, std::uint32_t pass, std::uint32_t technique, Model* model) {
    if (model == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < model->nodes.count; ++i) {
        ModelNode& node = model->nodes.data[i];
        if (StartsWithNoCase(node.name, u"BOOST")) {
            node.hidden = true;
        }
    }
    model->Draw(matrix, pass, technique);
}

void ApplyCarPartChoices(const CarDefinition& definition, Model& model, const ControlBlock& controls) {
    for (std::size_t i = 0; i < definition.Parts.size(); ++i) {
        // The word's bits are taken over unchanged, with no numeric conversion. Part 0 reads word
        // 2 and part 31 reads word 33.
        const std::int32_t choice =
            i < CONTROL_PART_CHOICES
                ? std::bit_cast<std::int32_t>(controls.parameters[FIRST_PART_CHOICE_WORD + i])
                : 0;
        ShowChoice(definition.Parts[i], choice, model);
    }
}

// Does the same from a plain list. Parts beyond its end get choice 0, so an empty list shows the
// first variation of each part.
void ApplyCarPartChoiceList(const CarDefinition& definition, Model& model,
                            const std::vector<std::int32_t>& choices) {
    for (std::size_t i = 0; i < definition.Parts.size(); ++i) {
        ShowChoice(definition.Parts[i], i < choices.size() ? choices[i] : 0, model);
    }
}
