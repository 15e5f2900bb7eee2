#pragma once
// Secret console variables (passwords, keys, session ids) and the one rule that keeps their values out
// of every log line, echo and console history. The logger delivers only MaskedText, which only the
// masking functions below make, so no log path can skip the rule.
//
// The rule: wherever the name of a secret variable stands as a word (any letter case; a colour code
// such as "^1" before it counts as a word break), the value after it is replaced by "****" up to the
// end of its line. Blanks, tabs and other control characters, colour codes and the characters ( = : "
// between the name and the value are kept. So "VAR ArchivePassword x", "SET archivepassword x", an
// alias or a binding that names the variable, and "Command ^1var\tArchivePassword(x)^7 ..." all lose
// the value. The rule may hide more than a value (the rest of a line that only mentions the name), never
// less. Any thread.

#include "core/EngineString.h"
#include "core/Format.h"

#include <utility>

// Names compare ignoring case. "ArchivePassword" is secret from the start.
void MarkVariableSecret(const WString& name);
bool IsVariableSecret(const WString& name);

// A text that went through the masking rule.
class MaskedText {
public:
    const WString& Text() const { return text; }

private:
    explicit MaskedText(WString masked) : text(std::move(masked)) {}
    WString text;

    friend MaskedText MaskSecrets(const WString& text);
    friend MaskedText FormatMasked(const char* format, FormatArgs args);
};

// The rule over a whole text, line by line.
MaskedText MaskSecrets(const WString& text);
// Format with the rule applied to each text argument on its own, so the format's own text after an
// argument stays ("Command ^1VAR(ArchivePassword ****)^7 failed executing"). An argument that ends with
// a secret's name, or inside its value, makes the next text argument part of that value. The format
// itself is the program's own text and is not searched: code never names a secret before its value.
MaskedText FormatMasked(const char* format, FormatArgs args);
// MaskSecrets(line).Text(): for texts that are kept or shown outside the log (the console's history).
WString MaskSecretsInLine(const WString& line);
