// The reader of effect files (".FFE"), in the text form platform/dinput8/DInput8.h documents.

#include "platform/dinput8/DInput8Local.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace dinput {

namespace {

// Turns the text of an effect file into FileEffect objects that carry filled-in DIFILEEFFECT
// structures. ParseEffectFile reads line by line: each [Effect] header opens a new EffectText, and
// ApplyKey stores the key=value lines below it there. Once the whole text is read, each section is
// checked and Build clamps its numbers into the ranges of the structures. One bad line or section
// fails the whole file, and the caller's vector is replaced only when everything has succeeded.
constexpr std::size_t MAX_EFFECTS = 256;
constexpr std::size_t MAX_SAMPLES = 65536;

// Everything an [Effect] section can set, with its defaults.
struct EffectText {
    std::string name;
    bool hasType = false;
    // False only for a GUID that EffectTypeOf does not recognise; such a GUID is kept as written,
    // while ParseEffectFile fills in guid from type for the rest.
    bool standard = true;
    HapticEffect::Type type = HapticEffect::CONSTANT;
    GUID guid{};
    // The numeric fields are wider than the DWORD and LONG they end up in, so an out-of-range
    // number survives until Build clamps it instead of wrapping.
    long long duration = INFINITE;
    long long startDelay = 0;
    long long samplePeriod = 0;
    long long gain = DI_FFNOMINALMAX;
    long long triggerButton = DIEB_NOTRIGGER;
    long long triggerRepeat = 0;
    long long axes = 1;
    long long direction = 0;
    long long magnitude = DI_FFNOMINALMAX;
    long long offset = 0;
    long long phase = 0;
    long long period = 100000;
    long long rampStart = 0;
    long long rampEnd = 0;
    long long positiveCoefficient = DI_FFNOMINALMAX;
    long long negativeCoefficient = DI_FFNOMINALMAX;
    long long positiveSaturation = DI_FFNOMINALMAX;
    long long negativeSaturation = DI_FFNOMINALMAX;
    long long deadBand = 0;
    long long channels = 1;
    std::vector<LONG> samples;
    // Set by any envelope key, even one with the value 0; Build attaches an envelope only then.
    bool envelope = false;
    long long attackLevel = 0;
    long long attackTime = 0;
    long long fadeLevel = 0;
    long long fadeTime = 0;
};

std::string Trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])) != 0) {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0) {
        --end;
    }
    return text.substr(begin, end - begin);
}

bool EqualsNoCase(const std::string& a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// A decimal integer, read in the C locale's sense whatever the process locale.
bool ParseNumber(const std::string& text, long long& out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) {
        return false;
    }
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        // The value sticks at 8589934588 instead of overflowing, however many digits follow. That
        // limit lies above 4294967295, the largest DWORD, so a huge number still clamps to the top
        // of its range later.
        value =
            std::min<long long>(value * 10 + (text[i] - '0'), std::numeric_limits<std::int32_t>::max() * 4LL);
    }
    out = negative ? -value : value;
    return true;
}

bool ParseNumberOrWord(const std::string& text, const char* word, long long wordValue, long long& out) {
    if (EqualsNoCase(text, word)) {
        out = wordValue;
        return true;
    }
    return ParseNumber(text, out);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
bool ParseGuid(const std::string& text, GUID& out) {
    // The X places take hex digits of either case; the braces and dashes must match exactly. The
    // result is written only after the whole text has passed.
    static const char* const PATTERN = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    if (text.size() != std::strlen(PATTERN)) {
        return false;
    }
    BYTE bytes[16] = {};
    int nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (PATTERN[i] != 'X') {
            if (text[i] != PATTERN[i]) {
                return false;
            }
            continue;
        }
        int digit = HexDigit(text[i]);
        if (digit < 0) {
            return false;
        }
        // Two digits make a byte, the high one first: for "1F" the byte is 1, then 1 << 4 | 15,
        // which is 31.
        bytes[nibble / 2] = BYTE(bytes[nibble / 2] << 4 | digit);
        ++nibble;
    }
    out.Data1 = DWORD(bytes[0]) << 24 | DWORD(bytes[1]) << 16 | DWORD(bytes[2]) << 8 | bytes[3];
    out.Data2 = WORD(bytes[4] << 8 | bytes[5]);
    out.Data3 = WORD(bytes[6] << 8 | bytes[7]);
    std::memcpy(out.Data4, bytes + 8, 8);
    return true;
}

bool ParseType(const std::string& text, EffectText& e) {
    // The index found here becomes the Type, so the names must stay in the enum's order, as must
    // the table in StandardGuid.
    static const char* const NAMES[HapticEffect::TYPE_COUNT] = {
        "ConstantForce", "RampForce", "Sine",   "Square",  "Triangle", "SawtoothUp",
        "SawtoothDown",  "Spring",    "Damper", "Inertia", "Friction", "CustomForce",
    };
    for (int i = 0; i < HapticEffect::TYPE_COUNT; ++i) {
        if (EqualsNoCase(text, NAMES[i])) {
            e.type = static_cast<HapticEffect::Type>(i);
            e.standard = true;
            e.hasType = true;
            return true;
        }
    }
    if (ParseGuid(text, e.guid)) {
        HapticEffect::Type known{};
        e.standard = EffectTypeOf(e.guid, known);
        e.type = known;
        e.hasType = true;
        return true;
    }
    return false;
}

bool ParseSamples(const std::string& text, std::vector<LONG>& out) {
    out.clear();
    std::size_t start = 0;
    // The <= lets a trailing comma be noticed: for "1," start reaches 2, the size of the text, and
    // ParseNumber refuses the empty item there. An empty value and "1,,2" fail the same way.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string item =
            Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        long long value = 0;
        if (!ParseNumber(item, value) || out.size() >= MAX_SAMPLES) {
            return false;
        }
        out.push_back(static_cast<LONG>(std::clamp<long long>(value, -10000, 10000)));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    return true;
}

// Stores one value in the section and returns false for an unknown key or an unreadable value,
// which makes ParseEffectFile refuse the file. A key given twice keeps the last value.
bool ApplyKey(const std::string& key, const std::string& value, EffectText& e) {
    struct NumberKey {
        const char* name;
        long long EffectText::*field;
        bool envelope;
    };
    static const NumberKey NUMBERS[] = {
        {"StartDelay", &EffectText::startDelay, false},
        {"SamplePeriod", &EffectText::samplePeriod, false},
        {"Gain", &EffectText::gain, false},
        {"TriggerRepeatInterval", &EffectText::triggerRepeat, false},
        {"Axes", &EffectText::axes, false},
        {"Direction", &EffectText::direction, false},
        {"Magnitude", &EffectText::magnitude, false},
        {"Offset", &EffectText::offset, false},
        {"Phase", &EffectText::phase, false},
        {"Period", &EffectText::period, false},
        {"Start", &EffectText::rampStart, false},
        {"End", &EffectText::rampEnd, false},
        {"PositiveCoefficient", &EffectText::positiveCoefficient, false},
        {"NegativeCoefficient", &EffectText::negativeCoefficient, false},
        {"PositiveSaturation", &EffectText::positiveSaturation, false},
        {"NegativeSaturation", &EffectText::negativeSaturation, false},
        {"DeadBand", &EffectText::deadBand, false},
        {"Channels", &EffectText::channels, false},
        {"AttackLevel", &EffectText::attackLevel, true},
        {"AttackTime", &EffectText::attackTime, true},
        {"FadeLevel", &EffectText::fadeLevel, true},
        {"FadeTime", &EffectText::fadeTime, true},
    };
    if (EqualsNoCase(key, "Name")) {
        e.name = value.substr(0, MAX_PATH - 1);
        return true;
    }
    if (EqualsNoCase(key, "Type")) {
        return ParseType(value, e);
    }
    if (EqualsNoCase(key, "Duration")) {
        return ParseNumberOrWord(value, "INFINITE", INFINITE, e.duration);
    }
    if (EqualsNoCase(key, "TriggerButton")) {
        return ParseNumberOrWord(value, "NONE", DIEB_NOTRIGGER, e.triggerButton);
    }
    if (EqualsNoCase(key, "Samples")) {
        return ParseSamples(value, e.samples);
    }
    for (const NumberKey& k : NUMBERS) {
        if (EqualsNoCase(key, k.name)) {
            e.envelope = e.envelope || k.envelope;
            return ParseNumber(value, e.*k.field);
        }
    }
    return false;
}

DWORD Unsigned(long long value, long long high) {
    return static_cast<DWORD>(std::clamp<long long>(value, 0, high));
}

LONG Signed(long long value, long long limit) {
    return static_cast<LONG>(std::clamp<long long>(value, -limit, limit));
}

// Replaces the type-specific bytes with raw copies of count items. The resize can move the buffer,
// so Build takes its address only after the last call.
template <typename T>
void PutTypeSpecific(FileEffect& f, const T* items, std::size_t count) {
    f.typeSpecific.resize(sizeof(T) * count);
    std::memcpy(f.typeSpecific.data(), items, f.typeSpecific.size());
}

// Converts a section into the DirectInput structures, clamping out-of-range numbers rather than
// refusing them. The structures point into the FileEffect's own members, so the object is made on
// the heap and must stay at its address; moving the unique_ptr keeps the pointers valid, but a
// copied FileEffect would still point into the old one.
std::unique_ptr<FileEffect> Build(const EffectText& e) {
    auto f = std::make_unique<FileEffect>();
    const long long nominal = DI_FFNOMINALMAX;
    const long long longest = 0xFFFFFFFFLL;
    f->standard = e.standard;
    f->file.dwSize = sizeof(DIFILEEFFECT);
    f->file.GuidEffect = e.guid;
    std::strncpy(f->file.szFriendlyName, e.name.c_str(), MAX_PATH - 1);
    DIEFFECT& d = f->effect;
    d.dwSize = sizeof(DIEFFECT);
    d.dwFlags = DIEFF_OBJECTOFFSETS | DIEFF_POLAR;
    d.dwDuration = Unsigned(e.duration, longest);
    d.dwSamplePeriod = Unsigned(e.samplePeriod, longest);
    d.dwGain = Unsigned(e.gain, nominal);
    // The no-trigger value is tested before the clamp, which would otherwise turn it into button
    // 127, as it does with a number like 200.
    d.dwTriggerButton = e.triggerButton == DIEB_NOTRIGGER
                            ? DIEB_NOTRIGGER
                            : DIJOFS_BUTTON(int(std::clamp(e.triggerButton, 0LL, 127LL)));
    d.dwTriggerRepeatInterval = Unsigned(e.triggerRepeat, longest);
    d.dwStartDelay = Unsigned(e.startDelay, longest);
    // Must be settled before the switch below, where it says how many entries of a two-entry array
    // to copy.
    d.cAxes = static_cast<DWORD>(std::clamp(e.axes, 1LL, 2LL));
    d.rgdwAxes = f->axes;
    // Wraps into 0 to 35999, negatives included: -9000 becomes 27000. The flags above name polar
    // coordinates, so the angle goes in the first entry.
    f->directions[0] = static_cast<LONG>(((e.direction % 36000) + 36000) % 36000);
    d.rglDirection = f->directions;
    if (e.envelope) {
        f->envelope = {sizeof(DIENVELOPE), Unsigned(e.attackLevel, nominal), Unsigned(e.attackTime, longest),
                       Unsigned(e.fadeLevel, nominal), Unsigned(e.fadeTime, longest)};
        d.lpEnvelope = &f->envelope;
    }
    switch (e.type) {
        case HapticEffect::CONSTANT: {
            DICONSTANTFORCE c{Signed(e.magnitude, nominal)};
            PutTypeSpecific(*f, &c, 1);
            break;
        }
        case HapticEffect::RAMP: {
            DIRAMPFORCE r{Signed(e.rampStart, nominal), Signed(e.rampEnd, nominal)};
            PutTypeSpecific(*f, &r, 1);
            break;
        }
        case HapticEffect::SPRING:
        case HapticEffect::DAMPER:
        case HapticEffect::INERTIA:
        case HapticEffect::FRICTION: {
            DICONDITION c{Signed(e.offset, nominal),
                          Signed(e.positiveCoefficient, nominal),
                          Signed(e.negativeCoefficient, nominal),
                          Unsigned(e.positiveSaturation, nominal),
                          Unsigned(e.negativeSaturation, nominal),
                          static_cast<LONG>(Unsigned(e.deadBand, nominal))};
            DICONDITION both[2] = {c, c};
            PutTypeSpecific(*f, both, d.cAxes);
            break;
        }
        case HapticEffect::CUSTOM: {
            // The samples are copied into the FileEffect first, so that the pointer taken below
            // refers to its array and not to the section's, which goes away when parsing ends.
            f->samples = e.samples;
            // The channel count uses the same clamp to 1 or 2 as the frame check in
            // ParseEffectFile; changing one without the other could let partial frames through.
            DICUSTOMFORCE c{static_cast<DWORD>(std::clamp(e.channels, 1LL, 2LL)),
                            Unsigned(e.samplePeriod, longest), static_cast<DWORD>(f->samples.size()),
                            f->samples.empty() ? nullptr : f->samples.data()};
            PutTypeSpecific(*f, &c, 1);
            break;
        }
        default: { // periodic
            DIPERIODIC p{Unsigned(e.magnitude, nominal), Signed(e.offset, nominal), Unsigned(e.phase, 35999),
                         Unsigned(e.period, longest)};
            PutTypeSpecific(*f, &p, 1);
            break;
        }
    }
    d.cbTypeSpecificParams = static_cast<DWORD>(f->typeSpecific.size());
    d.lpvTypeSpecificParams = f->typeSpecific.data();
    f->file.lpDiEffect = &f->effect;
    return f;
}

const GUID* StandardGuid(HapticEffect::Type type) {
    const GUID* guids[HapticEffect::TYPE_COUNT] = {
        &GUID_ConstantForce, &GUID_RampForce, &GUID_Sine,   &GUID_Square,  &GUID_Triangle, &GUID_SawtoothUp,
        &GUID_SawtoothDown,  &GUID_Spring,    &GUID_Damper, &GUID_Inertia, &GUID_Friction, &GUID_CustomForce,
    };
    return guids[type];
}

} // namespace

// Text without any section succeeds with an empty result.
HRESULT ParseEffectFile(const std::string& text, std::vector<std::unique_ptr<FileEffect>>& out) {
    std::vector<EffectText> sections;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        // A semicolon starts a comment anywhere in a line, so a value such as a name cannot
        // contain one.
        const std::size_t comment = line.find(';');
        if (comment != std::string::npos) {
            line.erase(comment);
        }
        // Trimming also removes the carriage return left over when lines end in CR LF.
        line = Trim(line);
        if (line.empty()) {
            continue;
        }
        if (EqualsNoCase(line, "[Effect]")) {
            if (sections.size() >= MAX_EFFECTS) {
                return DIERR_INVALIDPARAM;
            }
            sections.emplace_back();
            continue;
        }
        const std::size_t equals = line.find('=');
        // The order of the tests matters: sections.back() needs a section, and equals + 1 would
        // wrap to 0 if no '=' was found. The first '=' splits the line, so a name may contain
        // others.
        if (sections.empty() || equals == std::string::npos ||
            !ApplyKey(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)), sections.back())) {
            return DIERR_INVALIDPARAM;
        }
    }
    std::vector<std::unique_ptr<FileEffect>> built;
    // These checks wait until all lines are read because the keys of a section may come in any
    // order; Channels may follow Samples.
    for (EffectText& e : sections) {
        if (!e.hasType) {
            return DIERR_INVALIDPARAM;
        }
        if (e.standard) {
            e.guid = *StandardGuid(e.type);
        }
        // The clamp keeps the divisor from being 0: Channels=0 counts as 1. With Channels=2, three
        // samples are refused and four accepted.
        if (e.type == HapticEffect::CUSTOM &&
            e.samples.size() % static_cast<std::size_t>(std::clamp(e.channels, 1LL, 2LL)) != 0) {
            return DIERR_INVALIDPARAM;
        }
        built.push_back(Build(e));
    }
    out = std::move(built);
    return DI_OK;
}

} // namespace dinput
