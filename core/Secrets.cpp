#include "core/Secrets.h"

#include <mutex>
#include <set>
#include <vector>

namespace {

struct SecretNames {
    std::mutex mutex;
    std::set<WString, NoCaseLess> names{u"ArchivePassword"};
};

SecretNames& Secrets() {
    static SecretNames secrets;
    return secrets;
}

std::vector<WString> SecretNameList() {
    SecretNames& secrets = Secrets();
    std::lock_guard hold(secrets.mutex);
    return std::vector<WString>(secrets.names.begin(), secrets.names.end());
}

constexpr char16_t MASK[] = u"****";

bool IsNameChar(char16_t ch) {
    return (ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z') ||
           ch == u'_';
}

bool IsLineBreak(char16_t ch) {
    return ch == u'\r' || ch == u'\n';
}

bool IsColourCode(const WString& text, std::size_t at) {
    return at + 1 < text.size() && text[at] == u'^' && text[at + 1] >= u'0' && text[at + 1] <= u'9';
}

// A name may start at `at`: the text starts there or the character before is no name character (or
// is the digit of a colour code).
bool IsWordStart(const WString& text, std::size_t at) {
    if (at == 0 || !IsNameChar(text[at - 1])) {
        return true;
    }
    return at >= 2 && IsColourCode(text, at - 2);
}

// The length of the secret name that stands as a word at `at`, or 0.
std::size_t SecretNameAt(const WString& text, std::size_t at, const std::vector<WString>& names) {
    for (const WString& name : names) {
        const std::size_t end = at + name.size();
        if (name.empty() || end > text.size() || (end < text.size() && IsNameChar(text[end]))) {
            continue;
        }
        if (EqualsNoCase(text.substr(at, name.size()), name)) {
            return name.size();
        }
    }
    return 0;
}

// Past what stands between a name and its value.
std::size_t SkipSeparators(const WString& text, std::size_t at) {
    while (at < text.size()) {
        const char16_t ch = text[at];
        if (IsColourCode(text, at)) {
            at += 2;
        } else if (!IsLineBreak(ch) &&
                   (ch <= u' ' || ch == 0x7F || ch == u'(' || ch == u'=' || ch == u':' || ch == u'"')) {
            ++at;
        } else {
            break;
        }
    }
    return at;
}

// The rule over one piece of a text. `open` in: the piece continues the value of a secret (its first
// line is masked whole); out: the piece ends inside a value or right after a secret's name.
WString MaskPiece(const WString& text, bool& open, const std::vector<WString>& names) {
    WString out;
    std::size_t at = 0;
    if (open) {
        const std::size_t lineEnd = text.find_first_of(u"\r\n");
        if (lineEnd != 0 && !text.empty()) {
            out += MASK;
        }
        if (lineEnd == WString::npos) {
            return out; // still open
        }
        at = lineEnd;
    }
    open = false;
    while (at < text.size()) {
        const std::size_t nameLength = IsWordStart(text, at) ? SecretNameAt(text, at, names) : 0;
        if (nameLength == 0) {
            out += text[at];
            ++at;
            continue;
        }
        const std::size_t value = SkipSeparators(text, at + nameLength);
        out.append(text, at, value - at);
        if (value == text.size()) {
            open = true;
            return out;
        }
        at = value;
        if (IsLineBreak(text[value])) {
            continue;
        }
        out += MASK;
        at = text.find_first_of(u"\r\n", value);
        if (at == WString::npos) {
            open = true;
            return out;
        }
    }
    return out;
}

// The argument's text as the formatter shows it.
bool ArgumentText(const FormatArg& arg, WString& text) {
    if (arg.kind == FormatArg::KIND_WIDE && arg.wide != nullptr) {
        text.assign(arg.wide, arg.length);
        return true;
    }
    if (arg.kind == FormatArg::KIND_NARROW && arg.narrow != nullptr) {
        text = WidenChars(arg.narrow, static_cast<int>(std::min<std::size_t>(arg.length, 0x7FFFFFFF)));
        return true;
    }
    return false;
}

} // namespace

void MarkVariableSecret(const WString& name) {
    SecretNames& secrets = Secrets();
    std::lock_guard hold(secrets.mutex);
    secrets.names.insert(name);
}

bool IsVariableSecret(const WString& name) {
    SecretNames& secrets = Secrets();
    std::lock_guard hold(secrets.mutex);
    return secrets.names.count(name) != 0;
}

MaskedText MaskSecrets(const WString& text) {
    bool open = false;
    return MaskedText(MaskPiece(text, open, SecretNameList()));
}

MaskedText FormatMasked(const char* format, FormatArgs args) {
    const std::vector<WString> names = SecretNameList();
    std::vector<FormatArg> masked(args.begin(), args.end());
    std::vector<WString> texts(args.size()); // never resized: the masked arguments point into it
    bool open = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        WString text;
        if (!ArgumentText(args[i], text)) {
            open = false;
            continue;
        }
        texts[i] = MaskPiece(text, open, names);
        if (texts[i] != text) {
            masked[i] = FormatArg(texts[i]);
        }
    }
    return MaskedText(VFormat(format, FormatArgs(masked.data(), masked.size())));
}

WString MaskSecretsInLine(const WString& line) {
    return MaskSecrets(line).Text();
}
