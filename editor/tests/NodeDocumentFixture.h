#pragma once
// Test support for the node types: the subsystems whose runtime classes they embed, the palette, the
// program's plain file provider (through which full paths are read) and a new mission document.

#include "cars/CarsSubsystem.h"
#include "characters/CharactersSubsystem.h"
#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/tests/FolderFixture.h"
#include "editor/MissionDocument.h"
#include "editor/Palette.h"
#include "editor/PaletteTool.h"
#include "game/GameSubsystem.h"
#include "lighting/LightingSubsystem.h"
#include "platform/mfc/Testing.h"
#include "triggers/TriggersSubsystem.h"
#include "vehicles/VehiclesSubsystem.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

class NodeDocumentFixture : public FolderFixture {
public:
    void SetUp() override {
        FolderFixture::SetUp();
        RegisterTriggersSubsystem();
        RegisterCharactersSubsystem();
        RegisterGameSubsystem();
        RegisterCarsSubsystem();
        RegisterVehiclesSubsystem();
        RegisterLightingSubsystem();
        BuildPalette();
        mfc::scripted::DropPendingAnswers();
        mfc::scripted::ClearMessageBoxLog();
        FileProviders.push_back(&plain);
        ASSERT_TRUE(document.OnNewDocument());
    }
    void TearDown() override {
        FileProviders.erase(std::find(FileProviders.begin(), FileProviders.end(), &plain));
        FolderFixture::TearDown();
    }
    // A node of the palette entry, placed in the document.
    EditNode* Place(int tool) {
        EditNode* node = PaletteAt(tool).tool->CreateNew(nullptr);
        document.PlaceNode(node, 300 + 20 * static_cast<int>(document.nodes.size()), 100);
        return node;
    }
    WString Path(const char* name) const { return WidenString((folder.path + "/" + name).c_str()); }
    // Saves the document to the path, answering the message boxes it shows in turn.
    BOOL SaveAnswering(CRelationalEditorDoc& doc, const WString& path, std::vector<int> answers) {
        mfc::scripted::AnswerMessageBoxes(std::move(answers));
        const BOOL saved = doc.OnSaveDocument(path.c_str());
        mfc::scripted::DropPendingAnswers();
        return saved;
    }

    FolderProvider plain;
    CRelationalEditorDoc document;
};
