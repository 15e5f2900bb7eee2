/*
 * Converts engine text to UTF-8 and writes the bytes by count, so percent signs stay literal.
 */
#include "script/ScriptOutput.h"

#include "platform/win32/CodePage.h"

#include <cstdio>

void WriteScriptOutput(const WString& text) {
    const std::string bytes = win32::ToUtf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}
