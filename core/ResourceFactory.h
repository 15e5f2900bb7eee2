#pragma once
// A kind of resource (textures, shaders, sounds, models) with its search folders and decoders.
// Given a resource name without its folder, the factory finds the path the file layer can read.
// The global factories exist before main runs; the engine set-up fills their folders.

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

    WString name;
    WString typeName;
    std::vector<WString> folders;
    std::vector<ResourceDecoder*> decoders; // not owned
};

ResourceFactory& TextureFactory();
ResourceFactory& ShaderFactory();
ResourceFactory& SoundFactory();
ResourceFactory& ModelFactory();
ResourceFactory& SkinnedMeshFactory();
