/*
 * Resolves a resource name to a readable path and picks a decoder by the path's ending. Each
 * factory has its own ordered folder list; edits and copies of it are made under the lock, and a
 * search walks a copy, so file checks run without holding it. The accessors at the end each build
 * one shared factory on first call.
 */
#include "core/ResourceFactory.h"

#include "core/Format.h"
#include "core/Logger.h"
#include "core/files/FileProvider.h"

#include <algorithm>
#include <iterator>

ResourceFactory::ResourceFactory() : name(u"ResourceFactory"), typeName(u"Resource") {}

ResourceFactory::ResourceFactory(const WString& factoryName, const WString& resourceTypeName)
    : name(factoryName), typeName(resourceTypeName) {}

WString ResourceFactory::FindFile(const WString& resource, bool logMissing) const {
    if (FileReadable(resource)) {
        return resource;
    }
    const std::vector<WString> searched = Folders();
    // Later folders override earlier ones: with folders A then B, B is tried first.
    for (auto folder = searched.rbegin(); folder != searched.rend(); ++folder) {
        WString candidate = Format("%s\\%s", *folder, resource);
        if (FileReadable(candidate)) {
            return candidate;
        }
    }
    if (logMissing) {
        LogPrintf("%s: %s ^1%s^7 not found!", name, typeName, resource);
    }
    return WString();
}

ResourceDecoder* ResourceFactory::FindDecoder(const WString& path) const {
    // An empty decoder list gives null silently; the log line below is for a path that no listed
    // extension matches.
    if (decoders.empty()) {
        return nullptr;
    }
    for (ResourceDecoder* decoder : decoders) {
        for (const WString& extension : decoder->extensions) {
            // List order decides: the first decoder with a matching extension wins.
            if (EndsWithNoCase(path, extension)) {
                return decoder;
            }
        }
    }
    LogPrintf("%s: %s %s cannot be decoded!", name, typeName, path);
    return nullptr;
}

void ResourceFactory::SetFirstFolder(const WString& folder) {
    CriticalSectionLock hold(lock);
    if (folders.empty()) {
        folders.push_back(folder);
    } else {
        // The front slot is searched last, so this swaps the lowest-priority folder and keeps the
        // others.
        folders.front() = folder;
    }
}

void ResourceFactory::AddFolder(const WString& folder) {
    CriticalSectionLock hold(lock);
    folders.push_back(folder);
}

void ResourceFactory::RemoveLastFolder(const WString& folder) {
    CriticalSectionLock hold(lock);
    const auto last = std::find(folders.rbegin(), folders.rend(), folder);
    if (last != folders.rend()) {
        // A reverse iterator's base() points one element past it, so stepping once more yields the
        // found element itself. Removing A from A, B, A leaves A, B.
        folders.erase(std::next(last).base());
    }
}

std::vector<WString> ResourceFactory::Folders() const {
    CriticalSectionLock hold(lock);
    return folders;
}

ResourceFactory& TextureFactory() {
    static ResourceFactory factory(u"TextureFactory", u"Texture");
    return factory;
}

ResourceFactory& ShaderFactory() {
    static ResourceFactory factory(u"ShaderFactory", u"Shader");
    return factory;
}

ResourceFactory& SoundFactory() {
    static ResourceFactory factory(u"SoundFactory", u"Sound");
    return factory;
}

ResourceFactory& ModelFactory() {
    static ResourceFactory factory;
    return factory;
}

ResourceFactory& SkinnedMeshFactory() {
    static ResourceFactory factory;
    return factory;
}
