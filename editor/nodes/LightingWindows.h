#pragma once
// The modeless windows of the light and lighting nodes. Each lists its handle in editorWindows while it
// exists, so the game keeps running while it is in front, and frees itself once its window is gone. The
// spot-light and fast-light windows hold several nodes and write every change into all of them; the
// global-lighting and lighting-settings windows belong to one node.

#include "editor/nodes/Lighting.h"
#include "platform/mfc/Dialog.h"

#include <cstdint>
#include <vector>

// What every lighting window shares: the listing in editorWindows, the guard that keeps the
// notifications of its own filling from storing, and the end of the object with its window.
class LightingWindow : public mfc::CDialog {
public:
    ~LightingWindow() override;
    // Creates the window from the template over the editor's main frame and lists it.
    bool Open(unsigned templateId);
    mfc::HWND Handle() const { return listed; }

protected:
    void PostNcDestroy() override { delete this; }
    // Fills the controls from the values without storing on their notifications.
    void Fill();
    bool filling = false;

private:
    mfc::HWND listed = nullptr;
};

// Several nodes of one type, one set of values: every change is written into all of them. Derived
// is the window type the nodes point at; it gives the exchange, the colour of a colour button and
// what a node shows while attached.
template <typename Derived, typename Node>
class NodesWindow : public LightingWindow {
public:
    explicit NodesWindow(std::vector<Node*> attached) : nodes(std::move(attached)) {}
    // Each node points at the window (once it is built whole).
    void AttachAll() {
        for (Node* node : nodes) {
            node->window = static_cast<Derived*>(this);
            Derived::MarkAttached(*node, true);
        }
    }
    // The node leaves; with `closeWhenEmpty` the last one to leave closes the window.
    void Detach(Node* node, bool closeWhenEmpty);
    mfc::BOOL OnInitDialog() override;
    // Enter, Escape and the close box close the window as Close does.
    void OnOK() override { Close(); }
    void OnCancel() override { Close(); }
    void OnClose() override { Close(); }
    // Every node still attached leaves.
    void OnDestroy() override;
    // Writes the controls into the nodes, then closes; nothing while a colour dialog of the window is
    // open.
    void Close();
    // The colour dialog on the first node's colour; on OK its four values go to every node, then the
    // controls are written into the nodes.
    void PickFirstColour(int buttonId);

    std::vector<Node*> nodes;
    int colourDialogs = 0;

protected:
    mfc::BOOL OnCommand(mfc::WPARAM wParam, mfc::LPARAM lParam) override;
};

class SpotLightWindow : public NodesWindow<SpotLightWindow, kxEditSpotLight> {
public:
    using NodesWindow::NodesWindow;
    void DoDataExchange(mfc::CDataExchange* dx) override;
    // An attached spot light shows its frustum.
    static void MarkAttached(kxEditSpotLight& node, bool attached) { node.showFrustum = attached ? 1 : 0; }
    static Colour4* ColourOf(kxEditSpotLight& node, int buttonId);
    static void FillLists(mfc::CDialog&) {}
};

class FastLightWindow : public NodesWindow<FastLightWindow, kxEditFastLight> {
public:
    using NodesWindow::NodesWindow;
    // A new type refills the window from the nodes before the next node is taken.
    void DoDataExchange(mfc::CDataExchange* dx) override;
    static void MarkAttached(kxEditFastLight&, bool) {}
    static Colour4* ColourOf(kxEditFastLight& node, int buttonId);
    static void FillLists(mfc::CDialog& dialog);
};

class GlobalLightingWindow : public LightingWindow {
public:
    explicit GlobalLightingWindow(kxEditGlobalLighting& owner);
    mfc::BOOL OnInitDialog() override;
    void DoDataExchange(mfc::CDataExchange* dx) override;
    void OnOK() override { Close(); }
    void OnCancel() override { Close(); }
    void OnClose() override { Close(); }
    // Show cleared, out of the node's list.
    void OnDestroy() override;
    // Stores, then the shadow camera and the shadow map anew.
    void Apply();
    void Close();
    void PickGlobalColour(Colour4& colour);

    kxEditGlobalLighting* node;

protected:
    mfc::BOOL OnCommand(mfc::WPARAM wParam, mfc::LPARAM lParam) override;
};

// Its own exchange: floats shown "%.*g" at 6 and read by "%lf" (no number gives 0), the two counts by
// "%d" (no number keeps the count), no message; every exchange applies the record to the running
// game's renderer.
class LightingSettingsWindow : public LightingWindow {
public:
    explicit LightingSettingsWindow(kxEditLightingSettings& owner);
    // Out of the node's list.
    ~LightingSettingsWindow() override;
    mfc::BOOL OnInitDialog() override;
    // Both directions, in the order of the window's fields, then the record is applied.
    void Exchange(bool store);
    // Enter, Escape and the close box leave the window open.
    void OnOK() override {}
    void OnCancel() override {}
    void OnClose() override { OnCancel(); }
    // Ignored while any colour dialog of these windows is open; else stores and closes.
    void OnCloseButton();

    kxEditLightingSettings* node;

protected:
    mfc::BOOL OnCommand(mfc::WPARAM wParam, mfc::LPARAM lParam) override;
};
