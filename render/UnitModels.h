#pragma once
// The unit models other subsystems draw as debug boxes and spheres: a box of half extent 1 and a sphere
// of radius 1 about the origin, drawn with "kxUnitModel.KXS". WriteUnitModels makes their files for the
// build's data folder; LoadUnitModels (a device set-up step) and FreeUnitModels (a release step) keep
// them for the run. Main thread only.

#include "core/EngineString.h"
#include "render/MeshBuildResult.h"

#include <cstdint>
#include <vector>

class Model;

// Null until loaded, and when there is no video device.
extern Model* UnitBoxModel;
extern Model* UnitSphereModel;

// The two models as build results, named "Models\UnitBox.KXM" and "Models\UnitSphere.KXM": 32-byte
// vertices (position, normal, texture coordinate), one material, one part and one node each.
MeshBuildResult MakeUnitBox();
MeshBuildResult MakeUnitSphere();
// A model of one part and one node named `partName`, of 32-byte vertices (position, normal, texture
// coordinate) and a triangle list, drawn with "kxUnitModel.KXS".
MeshBuildResult UnitModel(const WString& name, const WString& partName, std::vector<MeshVertex> vertices,
                          std::vector<std::uint32_t> indices);
// Saves both below WritePath; false when either cannot be written.
bool WriteUnitModels();
// Loads both from the models factory's files; FreeUnitModels deletes them.
void LoadUnitModels();
void FreeUnitModels();
