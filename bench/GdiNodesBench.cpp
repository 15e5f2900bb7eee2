// The editor's canvas on a memory DC: nodes with two fonts and four brushes each, drawn as the mission
// view draws them (zoom 80 %, clip, title band, body, caption, one caption line, a link). Prints the time to
// make one node's drawing objects and the time of one frame.

#include "platform/mfc/App.h"
#include "platform/mfc/Gdi.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace mfc;
using Clock = std::chrono::steady_clock;

// Laid out 40 to a row, the 2000 nodes fill 50 rows.
constexpr int NODES = 2000;
constexpr int FRAMES = 20;

// The selected brushes are created with the rest, so they count in the time to make a node, though
// DrawNode selects neither of them.
struct Node {
    CFont textFont;
    CFont titleFont;
    CBrush bodyBrush;
    CBrush selectedBodyBrush;
    CBrush titleBrush;
    CBrush selectedTitleBrush;
    RECT rect;
};

LOGFONT NodeFont() {
    LOGFONT f;
    f.lfHeight = 16;
    f.lfWeight = FW_BOLD;
    f.lfQuality = PROOF_QUALITY;
    f.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    const char16_t face[] = u"Arial";
    // Six characters: the five letters of the name and its terminating null.
    std::copy(face, face + 6, f.lfFaceName);
    return f;
}

void DrawNode(CDC& dc, Node& n, const Node* target) {
    const RECT& r = n.rect;
    // Saves the fonts, brushes, colours and clip together, so the single RestoreDC below undoes
    // them all.
    dc.SaveDC();
    dc.IntersectClipRect(r.left, r.top, r.right, r.bottom);
    dc.SelectObject(&n.titleFont);
    TEXTMETRIC tm{};
    // Measured with the title font selected, as the height of the title band, the top of the body
    // and the second text line all depend on it.
    dc.GetTextMetrics(&tm);
    dc.SelectObject(&n.titleBrush);
    dc.Rectangle(r.left, r.top, r.right, r.top + tm.tmHeight + 2);
    dc.SelectObject(&n.bodyBrush);
    dc.Rectangle(r.left, r.top + tm.tmHeight + 2, r.right, r.bottom);
    dc.SelectObject(&n.textFont);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(RGB(255, 255, 255));
    dc.TextOut(r.left + 1, r.top + 1, CString(u"Time Trigger"));
    dc.SetTextColor(RGB(0, 0, 0));
    dc.TextOut(r.left + 2, r.top + tm.tmHeight + 4, CString(u"Time: 2.50"));
    // Must come before the link is drawn: the link starts at the node's right edge and runs
    // outwards, so the node's clip would cut it away.
    dc.RestoreDC(-1);
    if (target != nullptr) {
        CPen pen(PS_SOLID, 1, RGB(0, 0, 0));
        CPen* old = dc.SelectObject(&pen);
        dc.MoveTo(r.right, (r.top + r.bottom) / 2);
        dc.LineTo(target->rect.left, (target->rect.top + target->rect.bottom) / 2);
        // Takes the pen out of the DC before it is destroyed at the end of this block.
        dc.SelectObject(old);
    }
}

} // namespace

int main(int argc, char** argv) {
    // The last argument 0 keeps a platform the caller has already set. It has to be set before
    // AfxWinInit.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    SaveProgramArguments(argc, argv);
    if (!AfxWinInit(argc, argv)) {
        return 1;
    }
    double makeMicros = 0;
    double frameMillis = 0;
    {
        const LOGFONT lf = NodeFont();
        std::vector<std::unique_ptr<Node>> nodes;
        const auto made = Clock::now();
        for (int i = 0; i < NODES; ++i) {
            auto n = std::make_unique<Node>();
            n->textFont.CreateFontIndirect(&lf);
            n->titleFont.CreateFontIndirect(&lf);
            n->bodyBrush.CreateSolidBrush(RGB(200, 200, 0));
            n->selectedBodyBrush.CreateSolidBrush(RGB(255, 255, 0));
            n->titleBrush.CreateSolidBrush(RGB(0, 0, 100));
            n->selectedTitleBrush.CreateSolidBrush(RGB(0, 0, 196));
            // Node 41 lands in column 1 of row 1, at x 180 and y 80.
            const int x = (i % 40) * 180;
            const int y = (i / 40) * 80;
            n->rect = RECT{x, y, x + 150, y + 37};
            nodes.push_back(std::move(n));
        }
        makeMicros = std::chrono::duration<double, std::micro>(Clock::now() - made).count() / NODES;

        CDC dc;
        dc.CreateCompatibleDC(nullptr);
        CBitmap bitmap;
        bitmap.CreateBitmap(1600, 1200, 1, 32, nullptr);
        dc.SelectObject(&bitmap);
        const auto drawn = Clock::now();
        for (int f = 0; f < FRAMES; ++f) {
            const RECT all{0, 0, 1600, 1200};
            // Filled before the zoom is set, so the rectangle is in pixels and covers the whole
            // bitmap.
            dc.FillSolidRect(&all, RGB(255, 255, 255));
            dc.SaveDC();
            dc.SetMapMode(MM_ANISOTROPIC);
            dc.SetWindowExt(100, 100);
            // 80 over 100 scales a 150 wide node to 120 pixels. The bitmap then shows 2000 x 1500
            // units, about 12 columns and 19 rows; the other nodes are still drawn, but fall
            // outside it.
            dc.SetViewportExt(80, 80);
            for (int i = 0; i < NODES; ++i) {
                DrawNode(dc, *nodes[std::size_t(i)],
                         i + 1 < NODES ? nodes[std::size_t(i + 1)].get() : nullptr);
            }
            dc.RestoreDC(-1);
        }
        frameMillis = std::chrono::duration<double, std::milli>(Clock::now() - drawn).count() / FRAMES;
    }
    // Called after the block above has closed, so that the DC, bitmap, fonts and brushes are gone
    // by then.
    AfxWinTerm();
    std::printf("%d nodes: %.2f us to make a node's fonts and brushes, %.2f ms per frame on a 1600 x 1200 "
                "memory DC\n",
                NODES, makeMicros, frameMillis);
    return 0;
}
