// The mission editor on a large mission: 5,000 timing and logic nodes on a grid with about 10,000
// links, made through the palette's tools. Saves it (both dumps), opens it through the palette's
// factories, draws it all at 25 % into a 2048 x 2048 memory DC and a 1920 x 1080 view at 100 %, picks
// nodes and makes links; beside that the game's bare read into a plain space and a bare write of the
// plain runtime objects (both dumps too). Open, save and the bare pair are the fastest of 31 rounds;
// the last line holds the figures.

#include "core/files/FileProvider.h"
#include "core/files/FolderProvider.h"
#include "core/objects/CreatableClasses.h"
#include "core/objects/HostSpace.h"
#include "core/objects/SerialReader.h"
#include "core/objects/SerialWriter.h"
#include "core/tests/TempFolder.h"
#include "editor/MissionDocument.h"
#include "editor/MissionView.h"
#include "editor/Palette.h"
#include "editor/PaletteTool.h"
#include "platform/mfc/App.h"
#include "platform/mfc/Gdi.h"
#include "triggers/StartTrigger.h"
#include "triggers/TriggersSubsystem.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace mfc;
using Clock = std::chrono::steady_clock;

constexpr int COLUMNS = 50;
constexpr int ROWS = 100;
constexpr int STEP_X = 160;
constexpr int STEP_Y = 80;
constexpr int REPEATS = 3;
constexpr int ROUNDS = 31;
constexpr int HITS = 2000;

double MillisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The grid through the tools: time and count triggers by turns, each linked to its right and lower
// neighbours and every 33rd across a diagonal; the mission links to the first.
void BuildGrid(CRelationalEditorDoc& document) {
    std::vector<EditNode*> grid;
    for (int i = 0; i < COLUMNS * ROWS; ++i) {
        PaletteTool* tool = PaletteAt(i % 2 == 0 ? 8 : 9).tool;
        EditNode* node = tool->CreateNew(nullptr);
        document.PlaceNode(node, 20 + (i % COLUMNS) * STEP_X, 100 + (i / COLUMNS) * STEP_Y);
        grid.push_back(node);
    }
    document.Link(*document.rootNode, *grid[0], LINK_NORMAL);
    for (int i = 0; i < COLUMNS * ROWS; ++i) {
        const int column = i % COLUMNS;
        const int row = i / COLUMNS;
        if (column + 1 < COLUMNS) {
            document.Link(*grid[i], *grid[i + 1], LINK_NORMAL);
        }
        if (row + 1 < ROWS) {
            document.Link(*grid[i], *grid[i + COLUMNS], LINK_NORMAL);
        }
        if (i % 33 == 0 && column + 1 < COLUMNS && row + 1 < ROWS) {
            document.Link(*grid[i], *grid[i + COLUMNS + 1], LINK_NORMAL);
        }
    }
}

std::size_t CountLinks(const CRelationalEditorDoc& document) {
    std::size_t links = 0;
    for (EditNode* node : document.nodes) {
        links += node->LinkIds(LINK_NORMAL).size();
    }
    return links;
}

double DrawMillis(CRelationalEditorView& view, int width, int height, int zoom) {
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    CBitmap bitmap;
    bitmap.CreateBitmap(width, height, 1, 32, nullptr);
    dc.SelectObject(&bitmap);
    view.viewportExtent = CSize{zoom, zoom};
    const RECT all{0, 0, width, height};
    double total = 0;
    for (int r = 0; r < REPEATS; ++r) {
        dc.FillSolidRect(&all, RGB(255, 255, 255));
        dc.SaveDC();
        const auto start = Clock::now();
        view.OnDraw(&dc);
        total += MillisSince(start);
        dc.RestoreDC(-1);
    }
    return total / REPEATS;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    SaveProgramArguments(argc, argv);
    if (!AfxWinInit(argc, argv)) {
        return 1;
    }
    // Plain files as the program reads them.
    FolderProvider plainFolder{WString()};
    FileProviders.push_back(&plainFolder);
    RegisterTriggersSubsystem();
    RegisterCreatableClasses();
    BuildPalette();
    TempFolder folder;
    const WString mission = folder.Prefix() + u"Grid.kxScript";
    const WString bare = folder.Prefix() + u"Bare.kxScript";

    double openMs = 1e300, saveMs = 1e300, fullMs = 0, viewMs = 0, hitMicros = 0, linkMicros = 0;
    double bareReadMs = 1e300, bareWriteMs = 1e300;
    std::size_t nodes = 0, links = 0;
    CRelationalEditorDoc built;
    built.OnNewDocument();
    BuildGrid(built);
    nodes = built.nodes.size();
    links = CountLinks(built);
    std::unique_ptr<CRelationalEditorDoc> opened;
    // Each round measures both sides of each ratio one after the other, so load from other work
    // falls on both alike; the figures are each side's fastest round.
    for (int r = 0; r < ROUNDS; ++r) {
        auto start = Clock::now();
        if (!built.SaveMission(mission)) {
            std::fprintf(stderr, "editor_bench: the mission could not be saved\n");
            return 1;
        }
        saveMs = std::min(saveMs, MillisSince(start));

        // The game's reader into a plain space, and a plain writer over what it read.
        PlainHostSpace space;
        std::vector<std::uint32_t> roots;
        SerialReader reader;
        reader.scene = &space;
        for (Factory* factory : CreatableClassFactories()) {
            reader.RegisterFactory(factory);
        }
        start = Clock::now();
        reader.Read(mission, roots, READ_FOLLOWS_LINKS);
        bareReadMs = std::min(bareReadMs, MillisSince(start));
        reader.Clear();
        start = Clock::now();
        SerialWriter writer;
        writer.scene = &space;
        writer.dataRevision = SERIAL_DATA_REVISION;
        writer.Write(bare, roots);
        SerialWriter swapped;
        swapped.scene = &space;
        swapped.dataRevision = SERIAL_DATA_REVISION;
        swapped.swap = true;
        swapped.Write(bare + u"WII", roots);
        bareWriteMs = std::min(bareWriteMs, MillisSince(start));

        opened.reset();
        opened = std::make_unique<CRelationalEditorDoc>();
        start = Clock::now();
        opened->OnOpenDocument(mission.c_str());
        openMs = std::min(openMs, MillisSince(start));
    }
    {
        CRelationalEditorView view;
        view.m_pDocument = opened.get();
        view.selection.document = opened.get();
        fullMs = DrawMillis(view, 2048, 2048, 25);
        viewMs = DrawMillis(view, 1920, 1080, 100);

        std::mt19937 random(1);
        std::uniform_int_distribution<int> x(0, COLUMNS * STEP_X);
        std::uniform_int_distribution<int> y(0, 100 + ROWS * STEP_Y);
        auto start = Clock::now();
        for (int i = 0; i < HITS; ++i) {
            view.selection.SelectAt(POINT{x(random), y(random)}, true);
        }
        hitMicros = MillisSince(start) * 1000.0 / HITS;
        // Links from a node to the node below it, as the link tool makes them on release.
        start = Clock::now();
        for (int i = 0; i < HITS; ++i) {
            const int column = i % COLUMNS;
            const int row = (i / COLUMNS) % (ROWS - 1);
            const POINT from{20 + column * STEP_X + 5, 100 + row * STEP_Y + 5};
            view.selection.SelectAt(from, true);
            view.selection.MakeLink(POINT{from.x, from.y + STEP_Y}, LINK_NORMAL);
        }
        linkMicros = MillisSince(start) * 1000.0 / HITS;
        view.m_pDocument = nullptr;
    }
    opened.reset();
    FileProviders.clear();
    if (bareReadMs <= 0.0 || bareWriteMs <= 0.0) {
        std::fprintf(stderr, "editor_bench: the bare read or write measured nothing\n");
        return 1;
    }
    std::printf(
        "%zu nodes, %zu links; bare read %.1f ms, bare write %.1f ms (both dumps), MakeLink %.1f us\n", nodes,
        links, bareReadMs, bareWriteMs, linkMicros);
    std::printf(
        "editor_bench: open %.1f ms, save %.1f ms, full draw %.1f ms, view draw %.1f ms, hit %.1f us, "
        "open ratio %.2f, save ratio %.2f\n",
        openMs, saveMs, fullMs, viewMs, hitMicros, openMs / bareReadMs, saveMs / bareWriteMs);
    return 0;
}
