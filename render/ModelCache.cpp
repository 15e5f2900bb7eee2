/*
 * Attaches mesh data to models and takes it back. A load resolves the file to a path, then shares
 * the entry cached under its key or reads the file and adds one. Release drops the model's
 * reference and deletes the data with the last one.
 */
#include "render/ModelCache.h"

#include "core/ContainerUtil.h"
#include "core/ResourceFactory.h"
#include "render/MeshData.h"
#include "render/Model.h"
#include "render/shaders/ShaderInstance.h"

std::vector<MeshData*>& ModelCache() {
    static std::vector<MeshData*> cache;
    return cache;
}

std::recursive_mutex& ModelCacheLock() {
    static std::recursive_mutex lock;
    return lock;
}

void Model::Load(Model& model, const WString& file, const WString& suffix) {
    const WString path = ModelFactory().FindFile(file, true);
    if (path.empty()) {
        model.SetMesh(new StaticMeshData); // never cached
        return;
    }
    const WString key = path + suffix;
    // An entry found here may have its last model releasing it on another thread, so the lock must
    // also cover the attach.
    std::lock_guard hold(ModelCacheLock());
    for (MeshData* cached : ModelCache()) {
        if (EqualsNoCase(cached->keyName, key)) {
            model.SetMesh(static_cast<StaticMeshData*>(cached));
            return;
        }
    }
    StaticMeshData* loaded = LoadMeshFile(path, suffix);
    ModelCache().push_back(loaded);
    model.SetMesh(loaded);
}

void Model::LoadBuilt(Model& model, const MeshBuildResult& built, const WString& suffix) {
    model.SetMesh(LoadBuiltMesh(built, suffix));
}

void Model::Release() {
    if (data == nullptr) {
        return;
    }
    // The effects outlive this instance when others share the data: they must not keep it as parent.
    for (std::uint32_t i = 0; i < effects.count; ++i) {
        // An effect that has since taken another parent keeps it.
        if (effects.data[i] != nullptr && effects.data[i]->parent == this) {
            effects.data[i]->SetParent(nullptr);
        }
    }
    // Carries the data out of the lock; its cache entry is gone by then, so no lookup can reach it
    // during the delete.
    MeshData* released = nullptr;
    {
        std::lock_guard hold(ModelCacheLock());
        if (--data->referenceCount <= 0) {
            RemoveFromVector(ModelCache(), data);
            released = data;
        }
    }
    delete released;
    data = nullptr;
}
