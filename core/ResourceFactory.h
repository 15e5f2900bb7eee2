#pragma once
// A kind of resource (textures, shaders, sounds, models) with its search folders and decoders.
// Given a resource name without its folder, the factory finds the path the file layer can read.
// The global factories exist before main runs; the engine set-up fills their folders.

#include "core/CriticalSection.h"
#include "core/EngineString.h"

#include <vector>

// The base of every decoder of a factory: the file extensions it takes (".WAV"), tried in order.
// Each kind of resource adds its own decoding operation.
class ResourceDecoder {
public:
    virtual ~ResourceDecoder() = default;
    std::vector<WString> extensions;
};

class ResourceFactory {
public:
    ResourceFactory();
    ResourceFactory(const WString& factoryName, const WString& resourceTypeName);

    // The name itself when it is readable; else the first readable "folder\name", trying the folders
    // from the last added to the first. The empty string when none is, logged when `logMissing`.
    WString FindFile(const WString& name, bool logMissing) const;
    // The first decoder (in list order) with an extension the path ends with, ignoring case; null
    // (logged) when none has one, null without a message when the list is empty.
    ResourceDecoder* FindDecoder(const WString& path) const;

    // The folder list while games look names up on other threads (the dedicated server's games load
    // models on their workers): FindFile searches a copy taken under the lock, and a game's load
    // changes the list through these, under it. `folders` itself is set before such threads run.
    // The first folder is replaced, or added to an empty list.
    void SetFirstFolder(const WString& folder);
    void AddFolder(const WString& folder);
    // Removes the last entry equal to `folder`, if any.
    void RemoveLastFolder(const WString& folder);
    std::vector<WString> Folders() const;

    WString name;
    WString typeName;
    std::vector<WString> folders;
    std::vector<ResourceDecoder*> decoders; // not owned

private:
    mutable InitializedCriticalSection lock;
};

ResourceFactory& TextureFactory();
ResourceFactory& ShaderFactory();
ResourceFactory& SoundFactory();
ResourceFactory& ModelFactory();
ResourceFactory& SkinnedMeshFactory();
