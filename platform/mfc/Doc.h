#pragma once
// Documents, their templates and views: the create-function registry in place of runtime classes, the
// multi-document template with its seven-field string, documents that ask before their changes go, views
// and scroll views that draw through OnDraw on the screen, the printer and the preview alike.

#include "platform/mfc/Gdi.h"
#include "platform/mfc/Wnd.h"

#include <vector>

namespace mfc {

class CDocument;
class CDocTemplate;
class CFrameWnd;
class CView;

// A class the framework makes by name (DECLARE_DYNCREATE / IMPLEMENT_DYNCREATE / RUNTIME_CLASS).
struct CRuntimeClass {
    const char* m_lpszClassName;
    CCmdTarget* (*m_pfnCreateObject)();
    CCmdTarget* CreateObject() const { return m_pfnCreateObject != nullptr ? m_pfnCreateObject() : nullptr; }
    // The registered class of the name; null for none.
    static const CRuntimeClass* FromName(const char* className);
};
bool RegisterRuntimeClass(const CRuntimeClass* runtimeClass);

#define DECLARE_DYNCREATE(theClass)                                                                          \
public:                                                                                                      \
    static ::mfc::CCmdTarget* CreateObject();                                                                \
    static const ::mfc::CRuntimeClass class##theClass;

#define IMPLEMENT_DYNCREATE(theClass, baseClass)                                                             \
    ::mfc::CCmdTarget* theClass::CreateObject() {                                                            \
        return new theClass;                                                                                 \
    }                                                                                                        \
    const ::mfc::CRuntimeClass theClass::class##theClass { #theClass, &theClass::CreateObject };             \
    [[maybe_unused]] static const bool kxRegistered##theClass =                                              \
        ::mfc::RegisterRuntimeClass(&theClass::class##theClass);

#define RUNTIME_CLASS(theClass) (&theClass::class##theClass)

using SIZE = CSize;

// Positions in the framework's lists: 0 is the end.
using POSITION = std::uintptr_t;

// ---- The framework's command ids

constexpr UINT ID_SEPARATOR = 0;
constexpr UINT ID_FILE_NEW = 57600;
constexpr UINT ID_FILE_OPEN = 57601;
constexpr UINT ID_FILE_CLOSE = 57602;
constexpr UINT ID_FILE_SAVE = 57603;
constexpr UINT ID_FILE_SAVE_AS = 57604;
constexpr UINT ID_FILE_PRINT_SETUP = 57606;
constexpr UINT ID_FILE_PRINT = 57607;
constexpr UINT ID_FILE_PRINT_DIRECT = 57608;
constexpr UINT ID_FILE_PRINT_PREVIEW = 57609;
constexpr UINT ID_FILE_MRU_FILE1 = 57616;
constexpr UINT ID_FILE_MRU_FIRST = 57616;
constexpr UINT ID_FILE_MRU_LAST = 57631;
constexpr UINT ID_EDIT_CLEAR = 57632;
constexpr UINT ID_EDIT_COPY = 57634;
constexpr UINT ID_EDIT_CUT = 57635;
constexpr UINT ID_EDIT_PASTE = 57637;
constexpr UINT ID_EDIT_UNDO = 57643;
constexpr UINT ID_WINDOW_NEW = 57648;
constexpr UINT ID_WINDOW_ARRANGE = 57649;
constexpr UINT ID_WINDOW_CASCADE = 57650;
constexpr UINT ID_WINDOW_TILE_HORZ = 57651;
constexpr UINT ID_WINDOW_TILE_VERT = 57652;
constexpr UINT ID_APP_ABOUT = 57664;
constexpr UINT ID_APP_EXIT = 57665;
constexpr UINT ID_NEXT_PANE = 57680;
constexpr UINT ID_PREV_PANE = 57681;
constexpr UINT ID_VIEW_TOOLBAR = 59392;
constexpr UINT ID_VIEW_STATUS_BAR = 59393;
constexpr UINT ID_INDICATOR_CAPS = 59137;
constexpr UINT ID_INDICATOR_NUM = 59138;
constexpr UINT ID_INDICATOR_SCRL = 59139;
// The status bar's idle text.
constexpr UINT AFX_IDS_IDLEMESSAGE = 57345;
constexpr UINT AFX_IDW_TOOLBAR = 59392;
constexpr UINT AFX_IDW_STATUS_BAR = 59393;
constexpr UINT AFX_IDW_PANE_FIRST = 59648;

// ---- Printing

struct CPrintInfo {
    BOOL m_bDirect = FALSE;
    BOOL m_bPreview = FALSE;
    BOOL m_bContinuePrinting = TRUE;
    UINT m_nCurPage = 1;
    // The page's printable area in device pixels.
    CRect m_rectDraw;
    void SetMinPage(UINT page) { minPage = page; }
    void SetMaxPage(UINT page) { maxPage = page; }
    UINT GetMinPage() const { return minPage; }
    UINT GetMaxPage() const { return maxPage; }
    UINT GetFromPage() const { return minPage; }
    UINT GetToPage() const { return maxPage; }

private:
    UINT minPage = 1;
    UINT maxPage = 1;
};

// ---- Documents

class CDocument : public CCmdTarget {
public:
    CDocument() = default;
    ~CDocument() override;

    // Empties the document and clears the modified flag; TRUE.
    virtual BOOL OnNewDocument();
    // The base empties the document and answers whether the file can be read (a message when not).
    virtual BOOL OnOpenDocument(LPCTSTR pathName);
    // The base clears the modified flag; a document that stores anything overrides it.
    virtual BOOL OnSaveDocument(LPCTSTR pathName);
    // Destroys the frames of its views, empties it and, with m_bAutoDelete, deletes it.
    virtual void OnCloseDocument();
    virtual void DeleteContents();
    // With changes: "Save changes to %s?" with Yes (saves; FALSE when that fails), No, Cancel (FALSE).
    virtual BOOL SaveModified();
    // Null or empty path: the template's file dialog (Save As). Retitles and adds to the recent files.
    virtual BOOL DoSave(LPCTSTR pathName, BOOL replace = TRUE);
    BOOL DoFileSave();
    // The last view of the document goes with the frame: SaveModified.
    virtual BOOL CanCloseFrame(CFrameWnd* frame);

    void SetModifiedFlag(BOOL modified = TRUE) { m_bModified = modified; }
    BOOL IsModified() const { return m_bModified; }
    const CString& GetPathName() const { return m_strPathName; }
    // The title becomes the file's name.
    virtual void SetPathName(LPCTSTR pathName, BOOL addToMRU = TRUE);
    const CString& GetTitle() const { return m_strTitle; }
    virtual void SetTitle(LPCTSTR title);
    CDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }

    void AddView(CView* view);
    void RemoveView(CView* view);
    POSITION GetFirstViewPosition() const;
    CView* GetNextView(POSITION& position) const;
    // OnUpdate of every view but the sender.
    void UpdateAllViews(CView* sender, LPARAM hint = 0, CCmdTarget* hintObject = nullptr);

    // Then the template's.
    BOOL OnCmdMsg(UINT id, int code, void* extra) override;

    BOOL m_bAutoDelete = TRUE;

protected:
    CString m_strTitle;
    CString m_strPathName;
    CDocTemplate* m_pDocTemplate = nullptr;
    BOOL m_bModified = FALSE;
    std::vector<CView*> views;
    friend class CDocTemplate;
};

class CDocTemplate : public CCmdTarget {
public:
    enum DocStringIndex {
        windowTitle,
        docName,
        fileNewName,
        filterName,
        filterExt,
        regFileTypeId,
        regFileTypeName
    };

    // `resourceId` names the template string, the child frame's menu and accelerators.
    CDocTemplate(UINT resourceId, const CRuntimeClass* documentClass, const CRuntimeClass* frameClass,
                 const CRuntimeClass* viewClass);
    ~CDocTemplate() override;

    // One '\n' field of the template string; FALSE and empty when it is missing.
    BOOL GetDocString(CString& outText, DocStringIndex index) const;
    UINT GetResourceId() const { return resourceId; }

    CDocument* CreateNewDocument();
    // A child frame with a view of the document; `other` is a frame of the same document to copy.
    CFrameWnd* CreateNewFrame(CDocument* document, CFrameWnd* other);
    void InitialUpdateFrame(CFrameWnd* frame, CDocument* document, BOOL makeVisible = TRUE);
    // Null: a new untitled document (its fileNewName and the count of this run: "Mission1"). A path that
    // is open already activates its document.
    virtual CDocument* OpenDocumentFile(LPCTSTR pathName, BOOL makeVisible = TRUE);

    POSITION GetFirstDocPosition() const;
    CDocument* GetNextDoc(POSITION& position) const;
    void AddDocument(CDocument* document);
    void RemoveDocument(CDocument* document);
    // SaveModified of each document; FALSE as soon as one is cancelled.
    BOOL SaveAllModified();
    void CloseAllDocuments(BOOL endSession);

protected:
    UINT resourceId;
    const CRuntimeClass* documentClass;
    const CRuntimeClass* frameClass;
    const CRuntimeClass* viewClass;
    UINT m_nUntitledCount = 0;
    std::vector<CDocument*> documents;
};

class CMultiDocTemplate : public CDocTemplate {
public:
    using CDocTemplate::CDocTemplate;
};

// ---- Views

class CView : public CWnd {
public:
    CView() = default;
    ~CView() override;

    virtual void OnDraw(CDC* dc) = 0;
    // Calls OnUpdate.
    virtual void OnInitialUpdate();
    // The base repaints the view.
    virtual void OnUpdate(CView* sender, LPARAM hint, CCmdTarget* hintObject);
    virtual void OnPrepareDC(CDC* dc, CPrintInfo* info = nullptr);
    CDocument* GetDocument() const { return m_pDocument; }
    CFrameWnd* GetParentFrame() const;

    // Printing: OnPreparePrinting (the base calls DoPreparePrinting), OnBeginPrinting, OnPrepareDC and
    // OnPrint per page (the base calls OnDraw), OnEndPrinting.
    virtual BOOL OnPreparePrinting(CPrintInfo* info);
    // The print dialog unless the print is direct or a preview; FALSE when cancelled.
    BOOL DoPreparePrinting(CPrintInfo* info);
    virtual void OnBeginPrinting(CDC* dc, CPrintInfo* info);
    virtual void OnPrint(CDC* dc, CPrintInfo* info);
    virtual void OnEndPrinting(CDC* dc, CPrintInfo* info);
    void OnFilePrint();
    void OnFilePrintPreview();

    // Then the document's.
    BOOL OnCmdMsg(UINT id, int code, void* extra) override;

    // Made by a template: the document and the child frame.
    CDocument* m_pDocument = nullptr;

protected:
    void OnPaint() override;
    void OnNcDestroy() override;
    void PostNcDestroy() override;
    // Printing on the application's printer: the page loop, for the printer and the preview.
    void PrintPages(void* printer, CPrintInfo* info);
    unsigned printCommand = 0;
    friend class CDocTemplate;
};

class CScrollView : public CView {
public:
    static const CSize sizeDefault;

    // MM_TEXT only. The default page is a tenth of the total, the default line a tenth of the page.
    void SetScrollSizes(int mapMode, SIZE total, const SIZE& page = sizeDefault,
                        const SIZE& line = sizeDefault);
    CSize GetTotalSize() const { return total; }
    CPoint GetDeviceScrollPosition() const;
    CPoint GetScrollPosition() const { return GetDeviceScrollPosition(); }
    void ScrollToPosition(POINT position);
    // The viewport origin is minus the scroll position (not on printers).
    void OnPrepareDC(CDC* dc, CPrintInfo* info = nullptr) override;

    // The layer's own: the scroll bars shown.
    bool HorizontalBarShown() const;
    bool VerticalBarShown() const;

protected:
    // A notch scrolls by the line size.
    BOOL OnMouseWheel(UINT flags, short zDelta, CPoint point) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnHScroll(UINT code, UINT pos, CWnd* scrollBar) override;
    void OnVScroll(UINT code, UINT pos, CWnd* scrollBar) override;
    void UpdateBars();

    int m_nMapMode = MM_TEXT;
    CSize total{100, 100};
    CSize page{10, 10};
    CSize line{1, 1};
    CPoint scroll;
    friend class CFrameWnd;
};

} // namespace mfc
