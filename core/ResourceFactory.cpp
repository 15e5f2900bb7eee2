#include "core/ResourceFactory.h"

#include "core/Format.h"
#include "core/Logger.h"
#include "core/files/FileProvider.h"

ResourceFactory::ResourceFactory() : name(u"ResourceFactory"), typeName(u"Resource") {}

ResourceFactory::ResourceFactory(const WString& factoryName, const WString& resourceTypeName)
    : name(factoryName), typeName(resourceTypeName) {}

WString ResourceFactory::FindFile(const WString& resource, bool logMissing) const {
    if (FileReadable(resource)) {
        return resource;
    }
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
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
    if (decoders.empty()) {
        return nullptr;
    }
    for (ResourceDecoder* decoder : decoders) {
        for (const WString& extension : decoder->extensions) {
            if (EndsWithNoCase(path, extension)) {
                return decoder;
            }
        }
    }
    LogPrintf("%s: %s %s cannot be decoded!", name, typeName, path);
    return nullptr;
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
