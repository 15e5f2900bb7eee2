#pragma once
// MeshBuilder: turns a mesh source file into a cleaned mesh once, then makes simplified models of it
// as often as wanted. The video device hands out the implementation (VideoDevice::CreateMeshBuilder);
// the caller owns it. Main thread only.

#include "core/EngineString.h"

class Model;

class MeshBuilder {
public:
    virtual ~MeshBuilder() = default;
    // Loads the mesh source file and builds the mesh of its first buffer. False (logged) when the file
    // holds no geometry or the mesh cannot be made; Simplify then gives null.
    virtual bool Build(const WString& fileName) = 0;
    // A new model of the built mesh reduced to ratio x its vertices, owned by the caller; every call
    // starts from the built mesh. Null (logged) when there is no mesh or it cannot be simplified.
    virtual Model* Simplify(float ratio) = 0;
};
