#pragma once
// Test support for the career: a temporary WritePath with a folder provider, the fake video device,
// career scripts written below it, and the current profile freed after each test.

#include "core/Engine.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "frontend/career/CareerProfile.h"
#include "render/tests/FakeVideoDevice.h"
#include "ui/GameMenu.h"

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

class CareerFixture : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        Engine.video = &device;
        RunMenuFirstUseHooks(); // the item classes
    }
    void TearDown() override {
        FreeMenus();
        FreeCurrentProfile();
        Engine.video = nullptr;
        FolderFixture::TearDown();
    }

    // Writes "Menu/<name>".
    void Menu(const std::string& name, const std::string& xml) { folder.Write("Menu/" + name, xml); }
    // Copies menu files of the demo content below the folder.
    void DemoMenus(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            folder.Write(std::string("Menu/") + name, SourceFile(std::string("Menu/") + name));
        }
    }
    static std::string SourceFile(const std::string& relative) {
        std::ifstream in(std::string(KX_SOURCE_DATA_DIR) + "/" + relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Writes "Scripts/<name>".
    void Script(const std::string& name, const std::string& xml) { folder.Write("Scripts/" + name, xml); }

    fake::Device device;
};
