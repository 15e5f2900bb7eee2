#pragma once
// Test support: the engine's search folders of the textures, sounds and models and its texture and
// sound decoders as the game sets them, while it lives.

#include "core/ResourceFactory.h"
#include "core/audio/AudioDecoders.h"
#include "render/TextureDecoders.h"

#include <vector>

class EngineFolders {
public:
    EngineFolders() {
        TextureFactory().decoders = {&kxtDecoder, &imageDecoder};
        TextureFactory().folders = {u"Textures", u"Menu\\Images"};
        SoundFactory().folders = {u"Audio"};
        ModelFactory().folders = {u"Models"};
        if (SoundFactory().decoders.empty()) {
            AppendAudioDecoders(SoundFactory().decoders);
        }
    }
    ~EngineFolders() {
        TextureFactory().decoders = textureDecoders;
        TextureFactory().folders = textures;
        SoundFactory().folders = sounds;
        ModelFactory().folders = models;
    }
    EngineFolders(const EngineFolders&) = delete;
    EngineFolders& operator=(const EngineFolders&) = delete;

private:
    KxtTextureDecoder kxtDecoder;
    ImageTextureDecoder imageDecoder;
    std::vector<ResourceDecoder*> textureDecoders = TextureFactory().decoders;
    std::vector<WString> textures = TextureFactory().folders;
    std::vector<WString> sounds = SoundFactory().folders;
    std::vector<WString> models = ModelFactory().folders;
};
