// Dialog templates, string tables and dialog units.

#include "platform/mfc/Resources.h"

#include "platform/mfc/App.h"
#include "platform/mfc/MfcLocal.h"
#include "platform/win32/CodePage.h"

#include <QtGui/QFontMetrics>
#include <map>
#include <mutex>

namespace mfc {

namespace {

// Keeps dialog templates and strings in two maps keyed by resource id, both behind one mutex, and
// turns dialog units into pixels. Registering overwrites an earlier entry of the same id, and a
// lookup reports a missing id instead of failing. The conversion goes from the template's face and
// size to a Qt font, from its metrics to two base units, and from those to scaled and rounded
// coordinates.
struct ResourceTables {
    std::mutex lock;
    std::map<UINT, const DialogTemplate*> dialogs;
    std::map<UINT, CString> strings;
};

ResourceTables& Tables() {
    // Made on first use and never deleted, so it works from static initialisers in any order and
    // during exit.
    static ResourceTables* tables = new ResourceTables();
    return *tables;
}

// Without a Qt application there is no font: the base units of the standard dialog font at 96 dpi.
constexpr int FALLBACK_BASE_X = 6;
constexpr int FALLBACK_BASE_Y = 13;

// Rounds to the nearest integer, halves away from zero: 7 * 6 / 4 is 10.5 and gives 11, -7 gives
// -11. The product is 64 bits wide, so it can't overflow.
int ResourcesMulDiv(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : -((-product + half) / denominator));
}

bool IsStandardDialogFace(const QString& face) {
    return face.isEmpty() || face.compare(u"MS Sans Serif", Qt::CaseInsensitive) == 0 ||
           face.compare(u"MS Shell Dlg", Qt::CaseInsensitive) == 0 ||
           face.compare(u"MS Shell Dlg 2", Qt::CaseInsensitive) == 0;
}

} // namespace

void RegisterDialogTemplate(const DialogTemplate* dialogTemplate) {
    if (dialogTemplate == nullptr) {
        return;
    }
    ResourceTables& t = Tables();
    std::lock_guard<std::mutex> hold(t.lock);
    t.dialogs[dialogTemplate->id] = dialogTemplate;
}

const DialogTemplate* FindDialogTemplate(UINT id) {
    ResourceTables& t = Tables();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.dialogs.find(id);
    return it != t.dialogs.end() ? it->second : nullptr;
}

void RegisterString(UINT id, LPCTSTR text) {
    ResourceTables& t = Tables();
    std::lock_guard<std::mutex> hold(t.lock);
    t.strings[id] = CString(text);
}

BOOL LoadStringResource(UINT id, CString& outText) {
    ResourceTables& t = Tables();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.strings.find(id);
    if (it == t.strings.end()) {
        outText.clear();
        return FALSE;
    }
    outText = it->second;
    return TRUE;
}

BOOL CString::LoadString(UINT id) {
    return LoadStringResource(id, *this);
}

QFont TemplateFont(LPCTSTR face, int pointSize) {
    const QString name = ToQString(face);
    QFont font(IsStandardDialogFace(name) ? QStringLiteral("Liberation Sans") : name);
    font.setPointSize(pointSize > 0 ? pointSize : 8);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

void BaseUnitsOf(const QFont& font, int* baseX, int* baseY) {
    QFontMetrics metrics(font);
    // The string has 52 letters, so width / 26 is twice the average width, and adding 1 before
    // halving rounds it: 338 pixels give 13, then 7.
    const int width =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    *baseX = (width / 26 + 1) / 2;
    *baseY = metrics.height();
}

void DialogBaseUnits(LPCTSTR fontFace, int pointSize, int* baseX, int* baseY) {
    if (!IsLayerThread()) {
        *baseX = FALLBACK_BASE_X;
        *baseY = FALLBACK_BASE_Y;
        return;
    }
    BaseUnitsOf(TemplateFont(fontFace, pointSize), baseX, baseY);
}

RECT DialogUnitsToPixels(const RECT& rect, LPCTSTR fontFace, int pointSize) {
    int baseX = 0;
    int baseY = 0;
    DialogBaseUnits(fontFace, pointSize, &baseX, &baseY);
    // Edges are rounded one by one, so a size can differ from its own conversion: with a base of
    // 6, left 1 and right 2 become 2 and 3, while a width of 1 alone gives 2.
    return RECT{ResourcesMulDiv(rect.left, baseX, 4), ResourcesMulDiv(rect.top, baseY, 8),
                ResourcesMulDiv(rect.right, baseX, 4), ResourcesMulDiv(rect.bottom, baseY, 8)};
}

} // namespace mfc
