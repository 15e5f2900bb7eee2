#pragma once
// Test support: a Direct3D 9 device on the null backend as the engine's video device, and a fresh folder
// that is WritePath and the front file provider, for the length of one test.

#include "core/Engine.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "platform/win32/CodePage.h"
#include "render/tests/DeviceTestSupport.h"
#include "ui/FontTable.h"

#include <memory>
#include <string>

inline std::string Utf8(const WString& text) {
    return win32::ToUtf8(text);
}

class FontFixture : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        log = std::make_unique<LogCapture>();
        video = MakeNullDevice(nullptr);
        Engine.video = video.get();
    }
    void TearDown() override {
        FreeFonts();
        Engine.video = nullptr;
        video.reset();
        log.reset();
        FolderFixture::TearDown();
    }

    std::unique_ptr<LogCapture> log;
    std::unique_ptr<D3D9Video> video;
};
