// Documents, templates, views and scroll views, printing, and the application's documents, recent files
// and profile store.

#include "platform/mfc/Doc.h"

#include "platform/mfc/App.h"
#include "platform/mfc/CommonDialogs.h"
#include "platform/mfc/DocLocal.h"
#include "platform/mfc/Frame.h"
#include "platform/mfc/GdiLocal.h"
#include "platform/mfc/MfcLocal.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTextStream>
#include <QtPrintSupport/QPrintDialog>
#include <QtPrintSupport/QPrintPreviewDialog>
#include <QtPrintSupport/QPrintPreviewWidget>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

namespace mfc {

namespace {

// The map is built on the first call, so a class can be registered while static objects are still
// being initialized, whatever the order. It is never deleted, so lookups also work during static
// destruction.
std::map<std::string, const CRuntimeClass*>& RuntimeClasses() {
    static auto* classes = new std::map<std::string, const CRuntimeClass*>();
    return *classes;
}

// Answers the part after the last slash: "/home/a/plan.txt" gives "plan.txt", and a path ending in
// a slash gives an empty string.
CString FileNameOf(const CString& path) {
    return FromQString(QFileInfo(ToQString(path)).fileName());
}

// Compares the absolute forms, so a relative path matches its full spelling as long as the current
// directory is the right one. Symbolic links are not resolved and case counts. An empty path
// equals nothing, not even another empty one, so unsaved documents never match each other.
bool SamePath(const CString& a, const CString& b) {
    if (a.empty() || b.empty()) {
        return false;
    }
    const QString ca = QFileInfo(ToQString(a)).absoluteFilePath();
    const QString cb = QFileInfo(ToQString(b)).absoluteFilePath();
    return ca == cb;
}

// The answer of a framework command in an OnCmdMsg: the update sets the state, a probe finds it handled.
template <typename Run>
BOOL Framework(int code, void* extra, bool enabled, Run run) {
    // For an update, extra is the CCmdUI to set; without one the answer is still TRUE, since the
    // command has a handler here.
    if (code == static_cast<int>(CN_UPDATE_COMMAND_UI)) {
        if (extra != nullptr) {
            static_cast<CCmdUI*>(extra)->Enable(enabled ? TRUE : FALSE);
        }
        return TRUE;
    }
    // Other notification codes are not answered here, so the caller gets FALSE for them.
    if (code != static_cast<int>(CN_COMMAND)) {
        return FALSE;
    }
    // A non-null extra on CN_COMMAND marks the probe: it gets TRUE but nothing runs. A disabled
    // command is also answered TRUE without running, so it counts as handled. Nothing after run()
    // touches the handler's object, which matters because File Close may delete the document
    // inside it.
    if (extra == nullptr && enabled) {
        run();
    }
    return TRUE;
}

// Replaces the first occurrence only, so text brought in by the replacement is not searched again.
// A document title that itself contains "%s" therefore comes through unchanged.
CString Replace(CString text, const CString& what, const CString& with) {
    const std::size_t at = text.find(what);
    if (at != CString::npos) {
        text.replace(at, what.size(), with);
    }
    return text;
}

} // namespace

// ---- Runtime classes

const CRuntimeClass* CRuntimeClass::FromName(const char* className) {
    // The map's key is a std::string, which must not be built from a null pointer, so null is
    // answered before the lookup.
    if (className == nullptr) {
        return nullptr;
    }
    auto it = RuntimeClasses().find(className);
    return it != RuntimeClasses().end() ? it->second : nullptr;
}

bool RegisterRuntimeClass(const CRuntimeClass* runtimeClass) {
    if (runtimeClass == nullptr || runtimeClass->m_lpszClassName == nullptr) {
        return false;
    }
    // The name is copied into the key but the class is kept as a pointer, so the CRuntimeClass
    // must outlive its use through FromName. Registering a name again replaces the earlier class.
    RuntimeClasses()[runtimeClass->m_lpszClassName] = runtimeClass;
    return true;
}

// ---- CDocument

CDocument::~CDocument() {
    // Views may outlive the document. Clearing their back pointers keeps CView::OnNcDestroy and
    // ~CView from calling into a deleted document.
    for (CView* view : views) {
        view->m_pDocument = nullptr;
    }
    // ~CDocTemplate clears this pointer before it deletes a document, so a template that is being
    // destroyed is not called back.
    if (m_pDocTemplate != nullptr) {
        m_pDocTemplate->RemoveDocument(this);
    }
}

BOOL CDocument::OnNewDocument() {
    DeleteContents();
    SetModifiedFlag(FALSE);
    return TRUE;
}

// Opens the file only to find out whether it can be read; no contents are loaded here. When it
// can't be opened, the user is told and the document keeps its contents and its modified flag,
// because DeleteContents comes after the check.
BOOL CDocument::OnOpenDocument(LPCTSTR pathName) {
    QFile file(ToQString(pathName));
    if (!file.open(QIODevice::ReadOnly)) {
        const CString text = CString(u"Cannot open the file ") + CString(pathName) + u".";
        AfxMessageBox(text.c_str(), MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    DeleteContents();
    SetModifiedFlag(FALSE);
    return TRUE;
}

// The base writes no file and only clears the modified flag. A document with contents of its own
// has to write them in its own version and answer FALSE on failure, which makes DoSave stop before
// it takes over the new path.
BOOL CDocument::OnSaveDocument(LPCTSTR) {
    SetModifiedFlag(FALSE);
    return TRUE;
}

// Closes the frames of all the views, then empties the document and deletes it when m_bAutoDelete
// is set. A caller must not touch the document afterwards unless it knows the flag is off.
void CDocument::OnCloseDocument() {
    const BOOL autoDelete = m_bAutoDelete;
    // Destroying the last view's window makes CView::OnNcDestroy call OnCloseDocument on an
    // auto-delete document. With the flag off during the loop, that second call does not happen
    // and the document is not deleted under this one.
    m_bAutoDelete = FALSE;
    while (!views.empty()) {
        CView* view = views.front();
        CFrameWnd* frame = view->GetParentFrame();
        if (frame != nullptr && frame->m_hWnd != nullptr) {
            frame->DestroyWindow();
        } else {
            RemoveView(view);
        }
        // Only the pointer is compared at first, since the view may already be deleted. A view
        // still at the front was not taken out by its window's destruction; removing it here makes
        // the list shorter in each round, so the loop ends.
        if (!views.empty() && views.front() == view) {
            RemoveView(view);
        }
    }
    m_bAutoDelete = autoDelete;
    DeleteContents();
    if (m_bAutoDelete) {
        delete this;
    }
}

void CDocument::DeleteContents() {}

// TRUE means the caller may go on and discard the document. "No" answers TRUE and leaves the
// modified flag set; "Yes" answers the result of the save, so cancelling the file dialog also
// stops the close.
BOOL CDocument::SaveModified() {
    if (!IsModified()) {
        return TRUE;
    }
    CString name = m_strPathName.empty() ? m_strTitle : FileNameOf(m_strPathName);
    const CString text = Replace(CString(u"Save changes to %s?"), u"%s", name);
    switch (AfxMessageBox(text.c_str(), MB_YESNOCANCEL | MB_ICONEXCLAMATION)) {
        case IDCANCEL:
            return FALSE;
        case IDYES:
            return DoFileSave();
        default:
            return TRUE;
    }
}

// A document that has never had a path goes through the file dialog, exactly like Save As.
BOOL CDocument::DoFileSave() {
    if (m_strPathName.empty()) {
        return DoSave(nullptr);
    }
    return DoSave(m_strPathName.c_str());
}

// An empty or null path asks the user for one. FALSE covers both a cancelled dialog and a failed
// save, and in either case the document's path and title stay as they were.
BOOL CDocument::DoSave(LPCTSTR pathName, BOOL replace) {
    CString path(pathName != nullptr ? pathName : u"");
    if (path.empty()) {
        CString filter;
        CString extension;
        CString filterName;
        if (m_pDocTemplate != nullptr) {
            m_pDocTemplate->GetDocString(filterName, CDocTemplate::filterName);
            m_pDocTemplate->GetDocString(extension, CDocTemplate::filterExt);
        }
        // The template's extension carries its dot, so a filter name "Text" with ".txt" gives
        // "Text|*.txt|All Files (*.*)|*.*||". If either string is missing, only the all-files
        // entry is offered.
        if (!filterName.empty() && !extension.empty()) {
            filter = filterName + u"|*" + extension + u"|All Files (*.*)|*.*||";
        } else {
            filter = u"All Files (*.*)|*.*||";
        }
        CString proposed = m_strPathName.empty() ? m_strTitle : m_strPathName;
        // The dialog takes the default extension without its dot: ".txt" becomes "txt".
        const CString ext =
            !extension.empty() && extension[0] == u'.' ? CString(extension.substr(1)) : extension;
        // Adds the extension only where the proposed name has none: "Untitled1" becomes
        // "Untitled1.txt", while "notes.old" stays as it is.
        if (!ext.empty() && !proposed.empty() && QFileInfo(ToQString(proposed)).suffix().isEmpty()) {
            proposed += u"." + ext;
        }
        CFileDialog dialog(FALSE, ext.empty() ? nullptr : ext.c_str(), proposed.c_str(),
                           OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter.c_str());
        if (dialog.DoModal() != IDOK) {
            return FALSE;
        }
        path = dialog.GetPathName();
        if (path.empty()) {
            return FALSE;
        }
    }
    if (!OnSaveDocument(path.c_str())) {
        return FALSE;
    }
    // With replace FALSE the file is written as a copy, and the document keeps its own path and
    // title.
    if (replace) {
        SetPathName(path.c_str());
    }
    return TRUE;
}

// Counts the views that sit outside this frame. While one exists the document survives the closing
// of the frame, so the user is not asked; the question comes only with the frame that holds the
// last of the views.
BOOL CDocument::CanCloseFrame(CFrameWnd* frame) {
    int others = 0;
    for (CView* view : views) {
        if (view->GetParentFrame() != frame) {
            ++others;
        }
    }
    return others > 0 ? TRUE : SaveModified();
}

void CDocument::SetPathName(LPCTSTR pathName, BOOL addToMRU) {
    // Stored as an absolute path, so a later change of the current directory does not make the
    // document point at another file.
    m_strPathName = QFileInfo(ToQString(pathName)).absoluteFilePath().toStdU16String();
    // The title is the bare file name, extension included. The path is set before this call
    // because SetTitle has the frames rebuild their captions at once.
    SetTitle(FileNameOf(m_strPathName).c_str());
    if (addToMRU) {
        if (CWinApp* app = AfxGetApp(); app != nullptr) {
            app->AddToRecentFileList(m_strPathName.c_str());
        }
    }
}

void CDocument::SetTitle(LPCTSTR title) {
    m_strTitle = CString(title);
    for (CView* view : views) {
        if (CFrameWnd* frame = view->GetParentFrame(); frame != nullptr) {
            frame->OnUpdateFrameTitle(TRUE);
        }
    }
    // The main window may be a frame that is not the parent of any of these views, so it is
    // refreshed on its own. The cast is needed because the main window need not be a frame.
    if (CWinApp* app = AfxGetApp(); app != nullptr && app->m_pMainWnd != nullptr) {
        if (auto* main = dynamic_cast<CFrameWnd*>(app->m_pMainWnd); main != nullptr) {
            main->OnUpdateFrameTitle(TRUE);
        }
    }
}

void CDocument::AddView(CView* view) {
    // Adding a view twice is ignored, so the list holds each view once and one erase is enough to
    // take it out.
    if (view != nullptr && std::find(views.begin(), views.end(), view) == views.end()) {
        views.push_back(view);
        view->m_pDocument = this;
    }
}

void CDocument::RemoveView(CView* view) {
    std::erase(views, view);
    // The back pointer is cleared only when it names this document, so a view that has meanwhile
    // been given to another document keeps that link.
    if (view != nullptr && view->m_pDocument == this) {
        view->m_pDocument = nullptr;
    }
}

POSITION CDocument::GetFirstViewPosition() const {
    // A POSITION here is the index plus one, which leaves 0 free to mean "no more".
    return views.empty() ? 0 : 1;
}

CView* CDocument::GetNextView(POSITION& position) const {
    if (position == 0 || position > views.size()) {
        position = 0;
        return nullptr;
    }
    // With three views the position runs 1, 2, 3 and then 0. Since it is only an index, adding or
    // removing views between two calls shifts what the next call answers.
    CView* view = views[position - 1];
    position = position < views.size() ? position + 1 : 0;
    return view;
}

void CDocument::UpdateAllViews(CView* sender, LPARAM hint, CCmdTarget* hintObject) {
    // Iterates over a copy so that an OnUpdate which adds or removes views does not invalidate the
    // loop. The copy holds plain pointers, so an update must not delete a view that is still to be
    // visited.
    const std::vector<CView*> copy = views;
    for (CView* view : copy) {
        // The sender is left out because it has already shown its own change; a null sender
        // updates every view.
        if (view != sender) {
            view->OnUpdate(sender, hint, hintObject);
        }
    }
}

BOOL CDocument::OnCmdMsg(UINT id, int code, void* extra) {
    switch (id) {
        case ID_FILE_SAVE:
            return Framework(code, extra, true, [this] { DoFileSave(); });
        case ID_FILE_SAVE_AS:
            return Framework(code, extra, true, [this] { DoSave(nullptr); });
        case ID_FILE_CLOSE:
            return Framework(code, extra, true, [this] {
                // OnCloseDocument may delete this document, so nothing may follow it in this
                // handler.
                if (SaveModified()) {
                    OnCloseDocument();
                }
            });
        default:
            break;
    }
    // Commands the document does not know go on to its template. The view passes its own unknown
    // commands here in the same way, so the order is view, document, template.
    return m_pDocTemplate != nullptr ? m_pDocTemplate->OnCmdMsg(id, code, extra) : FALSE;
}

// ---- CDocTemplate

CDocTemplate::CDocTemplate(UINT id, const CRuntimeClass* doc, const CRuntimeClass* frame,
                           const CRuntimeClass* view)
    : resourceId(id), documentClass(doc), frameClass(frame), viewClass(view) {}

CDocTemplate::~CDocTemplate() {
    // Documents still in the list are deleted with the template. Each is cut loose first, so that
    // ~CDocument does not call RemoveDocument on a template that is going away.
    const std::vector<CDocument*> copy = documents;
    for (CDocument* document : copy) {
        document->m_pDocTemplate = nullptr;
        delete document;
    }
}

// The string resource holds fields separated by line feeds, and index counts them from 0. FALSE
// means no resource, too few fields or an empty field; outText is empty in all three cases.
BOOL CDocTemplate::GetDocString(CString& outText, DocStringIndex index) const {
    outText.clear();
    CString all;
    if (!LoadStringResource(resourceId, all)) {
        return FALSE;
    }
    std::size_t start = 0;
    // Each round skips one field. For "A\nB\nC" and index 1, the first line feed is at 1, so start
    // becomes 2; the next is at 3, and the field is the single character "B".
    for (int i = 0; i < int(index); ++i) {
        const std::size_t next = all.find(u'\n', start);
        if (next == CString::npos) {
            return FALSE;
        }
        start = next + 1;
    }
    const std::size_t end = all.find(u'\n', start);
    outText = all.substr(start, end == CString::npos ? CString::npos : end - start);
    return outText.empty() ? FALSE : TRUE;
}

CDocument* CDocTemplate::CreateNewDocument() {
    CCmdTarget* object = documentClass != nullptr ? documentClass->CreateObject() : nullptr;
    // An object of the wrong class fails the cast and is deleted here, since nobody else holds it.
    // A null object takes the same path, as deleting null does nothing.
    auto* document = dynamic_cast<CDocument*>(object);
    if (document == nullptr) {
        delete object;
        LogLayerFailure("a document template whose document class makes no document");
        return nullptr;
    }
    // Puts the document in the template's list and sets its back pointer, which ~CDocument later
    // uses to take it out again.
    AddDocument(document);
    return document;
}

CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* document, CFrameWnd* other) {
    CCmdTarget* object = frameClass != nullptr ? frameClass->CreateObject() : nullptr;
    auto* frame = dynamic_cast<CFrameWnd*>(object);
    if (frame == nullptr) {
        delete object;
        LogLayerFailure("a document template whose frame class makes no frame");
        return nullptr;
    }
    // The context carries the document and view class to the code that builds the frame's
    // contents. It lives on this stack frame, so nothing may keep its address after LoadFrame
    // returns.
    CCreateContext context;
    context.m_pCurrentDoc = document;
    context.m_pNewViewClass = viewClass;
    context.m_pNewDocTemplate = this;
    context.m_pCurrentFrame = other;
    CWnd* main = AfxGetApp() != nullptr ? AfxGetApp()->m_pMainWnd : nullptr;
    if (!frame->LoadFrame(resourceId, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, main, &context)) {
        // A frame that failed to load deletes itself.
        return nullptr;
    }
    return frame;
}

void CDocTemplate::InitialUpdateFrame(CFrameWnd* frame, CDocument*, BOOL makeVisible) {
    if (frame == nullptr) {
        return;
    }
    // The view gets its initial update before the frame is shown, so its first painting already
    // finds it set up. A frame without an active view is only shown and titled.
    if (CView* view = frame->GetActiveView(); view != nullptr) {
        view->OnInitialUpdate();
    }
    if (makeVisible) {
        frame->ShowWindow(win32::SW_SHOW);
        if (auto* child = dynamic_cast<CMDIChildWnd*>(frame); child != nullptr) {
            child->MDIActivate();
        }
    }
    frame->OnUpdateFrameTitle(TRUE);
}

// A null or empty path makes a new untitled document; any other path opens that file. The result
// is null when the document or its frame could not be made, or the document refused to start.
CDocument* CDocTemplate::OpenDocumentFile(LPCTSTR pathName, BOOL makeVisible) {
    const bool named = pathName != nullptr && pathName[0] != 0;
    if (named) {
        // A file that is already open in this template is not loaded again. Its existing document
        // is returned, and the frame of its first view is brought forward when that is an MDI
        // child.
        for (CDocument* open : documents) {
            if (SamePath(open->GetPathName(), CString(pathName))) {
                POSITION at = open->GetFirstViewPosition();
                if (CView* view = open->GetNextView(at); view != nullptr) {
                    if (auto* child = dynamic_cast<CMDIChildWnd*>(view->GetParentFrame()); child != nullptr) {
                        child->MDIActivate();
                    }
                }
                return open;
            }
        }
    }
    CDocument* document = CreateNewDocument();
    if (document == nullptr) {
        return nullptr;
    }
    const BOOL autoDelete = document->m_bAutoDelete;
    // A frame that fails to load may take its view down with it, and the last view's end would
    // delete an auto-delete document. With the flag off the document survives until the explicit
    // delete below, so it is deleted once.
    document->m_bAutoDelete = FALSE;
    CFrameWnd* frame = CreateNewFrame(document, nullptr);
    document->m_bAutoDelete = autoDelete;
    if (frame == nullptr) {
        delete document;
        return nullptr;
    }
    bool ready = false;
    if (!named) {
        CString name;
        if (!GetDocString(name, fileNewName)) {
            name = u"Untitled";
        }
        // The number goes up even when OnNewDocument then fails, so numbers are not reused. The
        // first new document is called "Untitled1" when the template has no name of its own.
        ++m_nUntitledCount;
        const std::string count = std::to_string(m_nUntitledCount);
        document->SetTitle((name + CString(count.begin(), count.end())).c_str());
        ready = document->OnNewDocument() != FALSE;
    } else {
        ready = document->OnOpenDocument(pathName) != FALSE;
        // The path is taken over only after the file opened, so a failed open leaves no trace of
        // it in the title.
        if (ready) {
            document->SetPathName(pathName);
        }
    }
    if (!ready) {
        // The frame takes the document's only view, and the view the document, along.
        frame->DestroyWindow();
        return nullptr;
    }
    InitialUpdateFrame(frame, document, makeVisible);
    return document;
}

POSITION CDocTemplate::GetFirstDocPosition() const {
    // Positions work as in CDocument: index plus one, with 0 as the end.
    return documents.empty() ? 0 : 1;
}

CDocument* CDocTemplate::GetNextDoc(POSITION& position) const {
    if (position == 0 || position > documents.size()) {
        position = 0;
        return nullptr;
    }
    CDocument* document = documents[position - 1];
    position = position < documents.size() ? position + 1 : 0;
    return document;
}

void CDocTemplate::AddDocument(CDocument* document) {
    if (document != nullptr && std::find(documents.begin(), documents.end(), document) == documents.end()) {
        documents.push_back(document);
        document->m_pDocTemplate = this;
    }
}

void CDocTemplate::RemoveDocument(CDocument* document) {
    // Leaves the document's own template pointer alone, since this is called from ~CDocument,
    // where it no longer matters.
    std::erase(documents, document);
}

BOOL CDocTemplate::SaveAllModified() {
    const std::vector<CDocument*> copy = documents;
    // Stops at the first document whose save was cancelled or failed. Documents saved before it
    // stay saved, and none is closed here.
    for (CDocument* document : copy) {
        if (!document->SaveModified()) {
            return FALSE;
        }
    }
    return TRUE;
}

void CDocTemplate::CloseAllDocuments(BOOL) {
    // A document leaves the list through ~CDocument, so this loop relies on OnCloseDocument
    // deleting it, which takes m_bAutoDelete. The front is read anew each round because the list
    // shrinks meanwhile.
    while (!documents.empty()) {
        documents.front()->OnCloseDocument();
    }
}

// ---- CView

CView::~CView() {
    // Covers a view that is deleted without its window having been destroyed; after OnNcDestroy
    // the pointer is already null.
    if (m_pDocument != nullptr) {
        m_pDocument->RemoveView(this);
    }
}

void CView::OnInitialUpdate() {
    OnUpdate(nullptr, 0, nullptr);
}

void CView::OnUpdate(CView*, LPARAM, CCmdTarget*) {
    Invalidate(TRUE);
}

void CView::OnPrepareDC(CDC*, CPrintInfo* info) {
    // A maximum of 0xFFFF is treated as an unknown page count. Page 1 sets the flag to TRUE and
    // page 2 sets it to FALSE, so OnPrint runs for page 1 only. A view that finds its end while
    // printing must set the flag itself after calling this. Screen painting passes no info.
    if (info != nullptr && info->GetMaxPage() == 0xFFFF) {
        info->m_bContinuePrinting = info->m_nCurPage == 1;
    }
}

CFrameWnd* CView::GetParentFrame() const {
    // Climbs through any windows in between, so a view nested inside other child windows still
    // finds its frame. The answer is null when no ancestor is a frame.
    for (CWnd* w = GetParent(); w != nullptr; w = w->GetParent()) {
        if (auto* frame = dynamic_cast<CFrameWnd*>(w); frame != nullptr) {
            return frame;
        }
    }
    return nullptr;
}

void CView::OnPaint() {
    CPaintDC dc(this);
    // Must come before OnDraw: this is where a scroll view moves the origin, and without it the
    // drawing would ignore the scroll position.
    OnPrepareDC(&dc);
    OnDraw(&dc);
}

void CView::OnNcDestroy() {
    // Kept in a local because the view is gone after CWnd::OnNcDestroy, while the document still
    // has to be examined.
    CDocument* document = m_pDocument;
    // Clears the frame's active view, so the frame does not keep a pointer to a deleted one.
    if (CFrameWnd* frame = GetParentFrame(); frame != nullptr && frame->activeView == this) {
        frame->activeView = nullptr;
    }
    if (document != nullptr) {
        document->RemoveView(this);
    }
    // Deletes this view.
    CWnd::OnNcDestroy();
    // When the last view has gone, an auto-delete document closes and so deletes itself. Only the
    // local pointer may be used here. OnCloseDocument and OpenDocumentFile turn the flag off for a
    // while to hold this step back.
    if (document != nullptr && document->GetFirstViewPosition() == 0 && document->m_bAutoDelete) {
        document->OnCloseDocument();
    }
}

void CView::PostNcDestroy() {
    // Views are made by the framework and go with their windows.
    delete this;
}

BOOL CView::OnPreparePrinting(CPrintInfo* info) {
    return DoPreparePrinting(info);
}

BOOL CView::DoPreparePrinting(CPrintInfo* info) {
    if (info == nullptr) {
        return FALSE;
    }
    // Preview and direct printing skip the dialog and use the application's printer as it is set
    // up.
    if (info->m_bPreview || info->m_bDirect) {
        return TRUE;
    }
    QPrintDialog dialog(ApplicationPrinter());
    dialog.setMinMax(int(info->GetMinPage()), int(info->GetMaxPage()));
    if (!RunQtDialog(dialog)) {
        return FALSE;
    }
    // The pages the user chose, within the view's.
    if (dialog.printRange() == QAbstractPrintDialog::PageRange && dialog.fromPage() > 0) {
        // The chosen range is cut to the view's own. With pages 1 to 10, a choice of 3 to 20
        // prints 3 to 10, and a reversed choice of 5 to 2 prints page 5 alone.
        const UINT from = std::max(info->GetMinPage(), UINT(dialog.fromPage()));
        const UINT to = std::min(info->GetMaxPage(), UINT(std::max(dialog.fromPage(), dialog.toPage())));
        // A choice wholly outside, such as 12 to 15 of 10 pages, gives 12 to 10 and leaves the
        // view's range unchanged.
        if (from <= to) {
            info->SetMinPage(from);
            info->SetMaxPage(to);
        }
    }
    return TRUE;
}

void CView::OnBeginPrinting(CDC*, CPrintInfo*) {}

void CView::OnPrint(CDC* dc, CPrintInfo*) {
    OnDraw(dc);
}

void CView::OnEndPrinting(CDC*, CPrintInfo*) {}

// Runs one whole job on the given QPrinter, for paper and preview alike. The info must not be
// null; its page range and continue flag steer the loop and are changed along the way.
void CView::PrintPages(void* device, CPrintInfo* info) {
    auto* printer = static_cast<QPrinter*>(device);
    if (printer == nullptr) {
        return;
    }
    CDC dc;
    DcState& s = dc.State();
    s.printing = true;
    // The printable area in device pixels at the printer's resolution, so m_rectDraw begins at 0,0
    // inside the margins.
    const QRect page = printer->pageLayout().paintRectPixels(printer->resolution());
    s.Begin(printer, page.size());
    // Without a painter the job has not begun, so neither OnBeginPrinting nor OnEndPrinting is
    // called.
    if (s.painter == nullptr) {
        LogLayerFailure("the printer could not start printing");
        return;
    }
    info->m_rectDraw = CRect(0, 0, page.width(), page.height());
    OnBeginPrinting(&dc, info);
    // The limits are read again after OnBeginPrinting and in every round, so a view can set its
    // page count there, once it knows the size of the page.
    for (UINT n = info->GetMinPage(); n <= info->GetMaxPage() && info->m_bContinuePrinting; ++n) {
        // Beginning the job already opens the first page, so a new one is asked for only between
        // pages. For the range 3 to 5 that is before 4 and before 5.
        if (n > info->GetMinPage()) {
            printer->newPage();
        }
        info->m_nCurPage = n;
        // Called afresh for each page, with m_nCurPage already set, so the view can shift the
        // origin for that page or end the job by clearing m_bContinuePrinting.
        OnPrepareDC(&dc, info);
        if (!info->m_bContinuePrinting) {
            break;
        }
        OnPrint(&dc, info);
    }
    // The device context is still usable in OnEndPrinting, because the painter ends only after it.
    OnEndPrinting(&dc, info);
    s.End();
}

void CView::OnFilePrint() {
    CPrintInfo info;
    // OnCmdMsg stores the command id just before the call; that is how one handler serves both the
    // print and the direct print command.
    info.m_bDirect = printCommand == ID_FILE_PRINT_DIRECT ? TRUE : FALSE;
    if (!OnPreparePrinting(&info)) {
        return;
    }
    PrintPages(ApplicationPrinter(), &info);
}

void CView::OnFilePrintPreview() {
    CPrintInfo info;
    info.m_bPreview = TRUE;
    if (!OnPreparePrinting(&info)) {
        return;
    }
    QPrintPreviewDialog dialog(ApplicationPrinter());
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [this, &info](QPrinter* printer) {
                         // The preview can ask for its pages several times, for instance after a
                         // change of page setup. Each run works on a fresh copy, since PrintPages
                         // changes the current page, and a cleared continue flag would otherwise
                         // leave the next run empty.
                         CPrintInfo pages = info;
                         PrintPages(printer, &pages);
                     });
    RunQtDialog(dialog);
}

BOOL CView::OnCmdMsg(UINT id, int code, void* extra) {
    switch (id) {
        case ID_FILE_PRINT:
        case ID_FILE_PRINT_DIRECT:
            return Framework(code, extra, true, [this, id] {
                // Must be stored before OnFilePrint, which reads it to decide whether the dialog
                // appears.
                printCommand = id;
                OnFilePrint();
            });
        case ID_FILE_PRINT_PREVIEW:
            return Framework(code, extra, true, [this] { OnFilePrintPreview(); });
        default:
            break;
    }
    return m_pDocument != nullptr ? m_pDocument->OnCmdMsg(id, code, extra) : FALSE;
}

// ---- CScrollView

const CSize CScrollView::sizeDefault{0, 0};

void CScrollView::SetScrollSizes(int mapMode, SIZE totalSize, const SIZE& pageSize, const SIZE& lineSize) {
    // Whatever mode is passed, MM_TEXT is used, so all sizes and scroll positions are in pixels.
    m_nMapMode = mapMode == MM_TEXT ? mapMode : MM_TEXT;
    total = CSize{std::max<LONG>(0, totalSize.cx), std::max<LONG>(0, totalSize.cy)};
    // A zero page size means a tenth of the total, and a zero line size a tenth of the page. A
    // total of 1000 by 2000 with both left at sizeDefault gives pages of 100 by 200 and lines of
    // 10 by 20.
    page = pageSize.cx == 0 && pageSize.cy == 0 ? CSize{total.cx / 10, total.cy / 10} : pageSize;
    line = lineSize.cx == 0 && lineSize.cy == 0 ? CSize{page.cx / 10, page.cy / 10} : lineSize;
    UpdateBars();
}

CPoint CScrollView::GetDeviceScrollPosition() const {
    return scroll;
}

void CScrollView::ScrollToPosition(POINT position) {
    CRect client;
    GetClientRect(&client);
    // The furthest position shows the end of the contents at the edge of the window: 2000 high in
    // a client of 600 allows 0 to 1400, so 1500 becomes 1400. The limit is held at 0 for contents
    // smaller than the window, as std::clamp needs its bounds in order.
    const LONG maxX = std::max<LONG>(0, total.cx - client.Width());
    const LONG maxY = std::max<LONG>(0, total.cy - client.Height());
    const CPoint next(std::clamp<LONG>(position.x, 0, maxX), std::clamp<LONG>(position.y, 0, maxY));
    if (next.x != scroll.x || next.y != scroll.y) {
        scroll = next;
        Invalidate(TRUE);
    }
    // Done even when the position did not move, because OnSize comes through here and a new client
    // size changes the bars as well.
    UpdateBars();
}

void CScrollView::OnPrepareDC(CDC* dc, CPrintInfo* info) {
    if (dc != nullptr) {
        dc->SetMapMode(m_nMapMode);
        if (!dc->IsPrinting()) {
            // Moves the contents against the scroll position: at scroll.y 300, row 300 of the
            // document lands on the top row of the window. Printing is left unshifted, so the
            // output does not depend on where the user had scrolled.
            dc->SetViewportOrg(-scroll.x, -scroll.y);
        }
    }
    CView::OnPrepareDC(dc, info);
}

BOOL CScrollView::OnMouseWheel(UINT, short zDelta, CPoint) {
    // 120 is one wheel notch. Smaller movements give 0 and are not handled, and a remainder is
    // dropped: 300 counts as 2 notches.
    const int notches = zDelta / 120;
    if (notches == 0) {
        return FALSE;
    }
    if (VerticalBarShown()) {
        // A positive delta scrolls towards the top. With lines of 20, a delta of -240 is -2
        // notches and adds 40 to the position; ScrollToPosition keeps it in range. The horizontal
        // bar gets the wheel only when no vertical one is shown.
        ScrollToPosition(CPoint(scroll.x, scroll.y - notches * line.cy));
    } else if (HorizontalBarShown()) {
        ScrollToPosition(CPoint(scroll.x - notches * line.cx, scroll.y));
    }
    return TRUE;
}

void CScrollView::OnSize(UINT type, int cx, int cy) {
    CView::OnSize(type, cx, cy);
    // Clamps the old position to the new size. At 1400 of 2000, a client growing from 600 to 800
    // lowers the limit to 1200 and the view moves there, so no empty strip opens below the
    // contents.
    ScrollToPosition(scroll);
}

void CScrollView::OnHScroll(UINT, UINT, CWnd*) {}

void CScrollView::OnVScroll(UINT, UINT, CWnd*) {}

void CScrollView::UpdateBars() {
    // The bars are brought up to date through the parent frame's layout; a view without a frame
    // does nothing here.
    if (CFrameWnd* frame = GetParentFrame(); frame != nullptr) {
        frame->RecalcLayout();
    }
}

// ---- The application's documents

CWinApp::DocManager& CWinApp::Docs() {
    // Made on first use. The const readers DocTemplates and RecentFiles test the pointer
    // themselves and answer an empty list, so merely asking does not create it.
    if (docs == nullptr) {
        docs = std::make_unique<DocManager>();
    }
    return *docs;
}

void CWinApp::AddDocTemplate(CDocTemplate* docTemplate) {
    if (docTemplate != nullptr) {
        Docs().templates.emplace_back(docTemplate);
        // The order of adding matters: File New, File Open and OpenDocumentFile use the first
        // template.
        Docs().templateList.push_back(docTemplate);
    }
}

const std::vector<CDocTemplate*>& CWinApp::DocTemplates() const {
    static const std::vector<CDocTemplate*> none;
    return docs != nullptr ? docs->templateList : none;
}

void CWinApp::OnFileNew() {
    if (DocTemplates().empty()) {
        LogLayerFailure("File New without a document template");
        return;
    }
    DocTemplates().front()->OpenDocumentFile(nullptr);
}

void CWinApp::OnFileOpen() {
    CString filter = u"All Files (*.*)|*.*||";
    CString ext;
    if (!DocTemplates().empty()) {
        CString name;
        // The first template's file type is put ahead of the all-files entry. The filter needs the
        // extension with its dot and the dialog's default extension needs it without, so the dot
        // is removed only after the filter is built.
        DocTemplates().front()->GetDocString(name, CDocTemplate::filterName);
        DocTemplates().front()->GetDocString(ext, CDocTemplate::filterExt);
        if (!name.empty() && !ext.empty()) {
            filter = name + u"|*" + ext + u"|" + filter;
        }
        if (!ext.empty() && ext[0] == u'.') {
            ext.erase(0, 1);
        }
    }
    CFileDialog dialog(TRUE, ext.empty() ? nullptr : ext.c_str(), nullptr,
                       OFN_HIDEREADONLY | OFN_FILEMUSTEXIST, filter.c_str());
    if (dialog.DoModal() == IDOK && !dialog.GetPathName().empty()) {
        OpenDocumentFile(dialog.GetPathName().c_str());
    }
}

CDocument* CWinApp::OpenDocumentFile(LPCTSTR pathName) {
    // Null is refused here because the template would take it as a request for a new document.
    if (DocTemplates().empty() || pathName == nullptr) {
        return nullptr;
    }
    return DocTemplates().front()->OpenDocumentFile(pathName);
}

void CCommandLineInfo::ParseParam(const char16_t* param, BOOL flag, BOOL) {
    // The first parameter that is not a flag becomes the file to open. Flags and further names are
    // ignored by this base version.
    if (!flag && m_strFileName.empty()) {
        m_strFileName = CString(param);
        m_nShellCommand = FileOpen;
    }
}

// Splits the command line at blanks and tabs outside quotes, then hands the pieces to ParseParam
// in order. Quotes are dropped, so `"a b" c` gives the two tokens `a b` and `c`; an unclosed quote
// runs to the end of the line.
void CWinApp::ParseCommandLine(CCommandLineInfo& info) {
    std::vector<CString> tokens;
    CString current;
    bool quoted = false;
    // Tells a token that has begun from the gap between tokens. It is set by a quote too, so an
    // empty pair of quotes counts as an empty token, while repeated blanks give none.
    bool any = false;
    for (const char16_t* p = m_lpCmdLine; p != nullptr && *p != 0; ++p) {
        if (*p == u'"') {
            quoted = !quoted;
            any = true;
        } else if ((*p == u' ' || *p == u'\t') && !quoted) {
            if (any) {
                tokens.push_back(current);
            }
            current.clear();
            any = false;
        } else {
            current += *p;
            any = true;
        }
    }
    if (any) {
        tokens.push_back(current);
    }
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const CString& t = tokens[i];
        // Paths here start with '/': a flag is "-x", or "/x" without a second '/'.
        const bool flag = !t.empty() && (t[0] == u'-' || (t[0] == u'/' && t.find(u'/', 1) == CString::npos));
        // A flag is passed without its leading character, so "-x" arrives as "x". The last
        // argument is TRUE for the final token only.
        info.ParseParam(flag ? t.c_str() + 1 : t.c_str(), flag ? TRUE : FALSE, i + 1 == tokens.size());
    }
}

BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& info) {
    switch (info.m_nShellCommand) {
        case CCommandLineInfo::FileNew:
            OnFileNew();
            // OnFileNew reports nothing, so success is judged by whether the application has a
            // main window afterwards.
            return m_pMainWnd != nullptr ? TRUE : FALSE;
        case CCommandLineInfo::FileOpen:
            return OpenDocumentFile(info.m_strFileName.c_str()) != nullptr ? TRUE : FALSE;
        case CCommandLineInfo::FileNothing:
            return TRUE;
        default:
            return TRUE;
    }
}

BOOL CWinApp::SaveAllModified() {
    for (CDocTemplate* t : DocTemplates()) {
        if (!t->SaveAllModified()) {
            return FALSE;
        }
    }
    return TRUE;
}

void CWinApp::CloseAllDocuments(BOOL endSession) {
    for (CDocTemplate* t : DocTemplates()) {
        t->CloseAllDocuments(endSession);
    }
}

// One printer serves the whole application, so what the user sets in the print setup also holds
// for later printing and previews. Without an application object, a separate printer is made once
// and kept.
QPrinter* ApplicationPrinter() {
    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        static QPrinter* loose = new QPrinter();
        return loose;
    }
    auto& printer = app->Docs().printer;
    if (printer == nullptr) {
        printer = std::make_unique<QPrinter>();
    }
    return printer.get();
}

void CWinApp::OnFilePrintSetup() {
    // The result of the dialog is not needed: on acceptance it puts the settings into the shared
    // printer itself.
    QPrintDialog dialog(ApplicationPrinter());
    dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
    RunQtDialog(dialog);
}

BOOL CWinApp::OnCmdMsg(UINT id, int code, void* extra) {
    if (id >= ID_FILE_MRU_FIRST && id <= ID_FILE_MRU_LAST) {
        const std::size_t index = id - ID_FILE_MRU_FIRST;
        // An id in the recent range without an entry is still answered here, but as disabled, so
        // it does not travel on to other handlers.
        const bool exists = index < RecentFiles().size();
        return Framework(code, extra, exists, [this, index] {
            // A copy, because opening a file can reorder the recent list and would leave a
            // reference pointing at another entry.
            const CString path = RecentFiles()[index];
            if (OpenDocumentFile(path.c_str()) == nullptr) {
                // Dropped, so that it does not fail again.
                LogLayerFailure("a recent file that does not open leaves the list");
                // Searched by its text and not by index, since the list may have changed while the
                // file was being opened. The loop stops after the removal, which shifts the
                // entries behind it.
                for (std::size_t i = 0; i < RecentFiles().size(); ++i) {
                    if (RecentFiles()[i] == path) {
                        RemoveFromRecentFileList(int(i));
                        break;
                    }
                }
            }
        });
    }
    switch (id) {
        case ID_FILE_NEW:
            return Framework(code, extra, true, [this] { OnFileNew(); });
        case ID_FILE_OPEN:
            return Framework(code, extra, true, [this] { OnFileOpen(); });
        case ID_FILE_PRINT_SETUP:
            return Framework(code, extra, true, [this] { OnFilePrintSetup(); });
        case ID_APP_EXIT:
            return Framework(code, extra, true, [this] {
                if (m_pMainWnd != nullptr) {
                    // Exit goes through WM_CLOSE, so the main window's own close handling runs
                    // just as when the user closes it.
                    m_pMainWnd->SendMessage(WM_CLOSE);
                }
            });
        default:
            return CCmdTarget::OnCmdMsg(id, code, extra);
    }
}

// ---- The profile

namespace {

bool SameKey(const CString& a, LPCTSTR b) {
    return QString::compare(ToQString(a), ToQString(b), Qt::CaseInsensitive) == 0;
}

// The name used for the profile file: the application's name, else the program's file name without
// its last extension ("/opt/tool.bin" gives "tool"), else a fixed one.
CString ProfileName() {
    CWinApp* app = AfxGetApp();
    if (app != nullptr && app->m_pszAppName != nullptr && app->m_pszAppName[0] != 0) {
        return CString(app->m_pszAppName);
    }
    if (SavedArgumentCount() > 0 && SavedArguments() != nullptr && SavedArguments()[0] != nullptr) {
        return FromQString(QFileInfo(QString::fromUtf8(SavedArguments()[0])).completeBaseName());
    }
    return u"karvantis";
}

constexpr const char16_t* RECENT_SECTION = u"Recent File List";
// An INI file of a few kilobytes; anything past 1 MB is not ours.
constexpr std::size_t PROFILE_LIMIT = 1 << 20;

} // namespace

// Reads INI text into sections in file order. Lines that do not fit are skipped without an error.
// Comments are not kept, so they disappear from the file the next time the profile is written.
std::vector<CWinApp::DocManager::Section> ParseProfile(const char* data, std::size_t size) {
    std::vector<CWinApp::DocManager::Section> sections;
    const QByteArray bytes(data, qsizetype(std::min<std::size_t>(size, PROFILE_LIMIT)));
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString lineText = QString::fromUtf8(raw).trimmed();
        if (lineText.isEmpty() || lineText.startsWith(u';')) {
            continue;
        }
        if (lineText.startsWith(u'[') && lineText.endsWith(u']')) {
            sections.push_back({FromQString(lineText.mid(1, lineText.size() - 2).trimmed()), {}});
            continue;
        }
        const qsizetype eq = lineText.indexOf(u'=');
        // Drops entries ahead of the first section, lines without an equals sign and those with
        // nothing before it.
        if (sections.empty() || eq <= 0) {
            continue;
        }
        // Splits at the first equals sign, so "a=b=c" gives key "a" and value "b=c". The key is
        // trimmed; the value keeps its leading blanks, but trailing ones have gone with the
        // trimming of the line.
        sections.back().entries.emplace_back(FromQString(lineText.left(eq).trimmed()),
                                             FromQString(lineText.mid(eq + 1)));
    }
    return sections;
}

// The reverse of ParseProfile. Line breaks become blanks, as each entry must stay on one line.
std::string ProfileText(const std::vector<CWinApp::DocManager::Section>& sections) {
    QByteArray out;
    for (const auto& section : sections) {
        QString name = ToQString(section.name);
        name.replace(u'\n', u' ').replace(u'\r', u' ');
        out += '[' + name.toUtf8() + "]\n";
        for (const auto& [key, value] : section.entries) {
            QString k = ToQString(key);
            QString v = ToQString(value);
            // An equals sign in a key would move the split when the file is read back, so "a=b" is
            // written as "a_b". Values may contain one.
            k.replace(u'\n', u' ').replace(u'\r', u' ').replace(u'=', u'_');
            v.replace(u'\n', u' ').replace(u'\r', u' ');
            out += k.toUtf8() + '=' + v.toUtf8() + '\n';
        }
        out += '\n';
    }
    return out.toStdString();
}

namespace {

void ReadProfile(CWinApp& app) {
    auto& d = app.Docs();
    if (d.profileRead) {
        return;
    }
    // Set before the file is opened, so a missing file is tried only once. From then on the
    // sections in memory are what counts: changes made to the file from outside are not seen, and
    // the next write replaces them.
    d.profileRead = true;
    QFile file(ToQString(app.ProfilePath()));
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    const QByteArray bytes = file.read(qint64(PROFILE_LIMIT));
    d.profile = ParseProfile(bytes.constData(), std::size_t(bytes.size()));
}

bool WriteProfile(CWinApp& app) {
    const QString path = ToQString(app.ProfilePath());
    // QSaveFile does not create directories, so the folder is made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        LogLayerFailure("the profile could not be written");
        return false;
    }
    const std::string text = ProfileText(app.Docs().profile);
    file.write(text.data(), qint64(text.size()));
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves the previous profile as it was. An error in the write above also makes commit answer
    // false.
    if (!file.commit()) {
        LogLayerFailure("the profile could not be written");
        return false;
    }
    return true;
}

} // namespace

CString CWinApp::ProfilePath() const {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, and ".config" in the home directory is used instead.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    QString name = ToQString(ProfileName());
    // Keeps the profile a single file in that folder: an application name "Draw/2" gives
    // "Draw_2.ini".
    name.replace(u'/', u'_');
    return FromQString(base + u'/' + name + QStringLiteral(".ini"));
}

// The key has no effect, as the profile is kept in the INI file whatever is passed.
void CWinApp::SetRegistryKey(LPCTSTR) {}

// Section and entry names are compared without regard to case, and the first match wins. An entry
// with an empty value answers that empty value and not the default.
CString CWinApp::GetProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR defaultValue) {
    ReadProfile(*this);
    for (const auto& s : Docs().profile) {
        if (section != nullptr && SameKey(s.name, section)) {
            for (const auto& [key, value] : s.entries) {
                if (entry != nullptr && SameKey(key, entry)) {
                    return value;
                }
            }
        }
    }
    return CString(defaultValue != nullptr ? defaultValue : u"");
}

UINT CWinApp::GetProfileInt(LPCTSTR section, LPCTSTR entry, int defaultValue) {
    const CString text = GetProfileString(section, entry, nullptr);
    bool ok = false;
    const int value = ToQString(text).trimmed().toInt(&ok);
    // Text that is not wholly a decimal number, such as "12px", gives the default. A negative
    // value comes out wrapped, -1 as 4294967295, and turns back into -1 when stored in an int.
    return UINT(ok ? value : defaultValue);
}

// A null entry deletes the whole section and a null value deletes the entry. The change stays in
// memory even when writing the file fails and FALSE is answered.
BOOL CWinApp::WriteProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR value) {
    if (section == nullptr) {
        return FALSE;
    }
    // The file must be read before anything is changed, because a write replaces all of it and
    // would lose the sections not yet loaded.
    ReadProfile(*this);
    auto& profile = Docs().profile;
    auto it =
        std::find_if(profile.begin(), profile.end(), [&](const auto& s) { return SameKey(s.name, section); });
    if (entry == nullptr) {
        if (it != profile.end()) {
            profile.erase(it);
        }
        return WriteProfile(*this) ? TRUE : FALSE;
    }
    if (it == profile.end()) {
        // Deleting from a section that does not exist changes nothing, so the file is not written.
        if (value == nullptr) {
            return TRUE;
        }
        profile.push_back({CString(section), {}});
        // push_back may move the vector's storage, so the iterator is taken again.
        it = profile.end() - 1;
    }
    auto& entries = it->entries;
    auto e = std::find_if(entries.begin(), entries.end(),
                          [&](const auto& kv) { return SameKey(kv.first, entry); });
    if (value == nullptr) {
        if (e != entries.end()) {
            entries.erase(e);
        }
    } else if (e != entries.end()) {
        e->second = CString(value);
    } else {
        entries.emplace_back(CString(entry), CString(value));
    }
    return WriteProfile(*this) ? TRUE : FALSE;
}

BOOL CWinApp::WriteProfileInt(LPCTSTR section, LPCTSTR entry, int value) {
    const std::string text = std::to_string(value);
    const CString wide(text.begin(), text.end());
    return WriteProfileString(section, entry, wide.c_str());
}

namespace {

// Rewrites the recent section from the list in memory, newest first as File1, File2 and so on. The
// profile must have been read already, or the write would drop the file's other sections.
void StoreRecent(CWinApp& app) {
    auto& d = app.Docs();
    auto& profile = d.profile;
    auto it = std::find_if(profile.begin(), profile.end(),
                           [](const auto& s) { return SameKey(s.name, RECENT_SECTION); });
    if (it == profile.end()) {
        profile.push_back({CString(RECENT_SECTION), {}});
        it = profile.end() - 1;
    }
    // Emptied first, so that a list which became shorter leaves no old entries behind.
    it->entries.clear();
    for (std::size_t i = 0; i < d.recent.size(); ++i) {
        const std::string key = "File" + std::to_string(i + 1);
        it->entries.emplace_back(CString(key.begin(), key.end()), d.recent[i]);
    }
    WriteProfile(app);
}

} // namespace

void CWinApp::LoadStdProfileSettings(UINT maxFiles) {
    auto& d = Docs();
    // At most 16 files are kept. With 0 nothing is loaded, and AddToRecentFileList then does
    // nothing.
    d.maxRecent = std::min<UINT>(maxFiles, 16);
    d.recent.clear();
    for (UINT i = 0; i < d.maxRecent; ++i) {
        const std::string key = "File" + std::to_string(i + 1);
        const CString wide(key.begin(), key.end());
        const CString path = GetProfileString(RECENT_SECTION, wide.c_str(), nullptr);
        // Gaps close up: with only File1 and File3 stored, they become the first and second
        // entries.
        if (!path.empty()) {
            d.recent.push_back(path);
        }
    }
}

void CWinApp::AddToRecentFileList(LPCTSTR pathName) {
    auto& d = Docs();
    if (d.maxRecent == 0 || pathName == nullptr || pathName[0] == 0) {
        return;
    }
    ReadProfile(*this);
    // Copied before the list changes, so pathName may point into the list itself.
    const CString path(pathName);
    // Removing an equal path first turns a repeated file into a move to the front: C added to A,
    // B, C gives C, A, B. Only a new path can push the last entry past the limit.
    std::erase_if(d.recent, [&](const CString& p) { return SamePath(p, path); });
    d.recent.insert(d.recent.begin(), path);
    if (d.recent.size() > d.maxRecent) {
        d.recent.resize(d.maxRecent);
    }
    StoreRecent(*this);
}

void CWinApp::RemoveFromRecentFileList(int index) {
    auto& d = Docs();
    // The index counts from 0, and one outside the list is ignored without writing the profile.
    if (index < 0 || std::size_t(index) >= d.recent.size()) {
        return;
    }
    d.recent.erase(d.recent.begin() + index);
    StoreRecent(*this);
}

// The reference follows later additions and removals, so a caller that changes the list while
// using an entry should copy the entry first.
const std::vector<CString>& CWinApp::RecentFiles() const {
    static const std::vector<CString> none;
    return docs != nullptr ? docs->recent : none;
}

} // namespace mfc
