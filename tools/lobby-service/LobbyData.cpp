/*
 * Reads and writes the lobby's filter, update and score texts and supplies default rooms and
 * filters. The filter XML goes through Expat, whose handlers share one FilterReader and fill the
 * caller's sections; one error there discards the whole result. The line-based readers instead
 * skip a bad line, note it in errors and go on. Scores reach the board through AddScoreEntry,
 * which keeps it sorted and bounded.
 */
#include "tools/lobby-service/LobbyData.h"

#include "tools/lobby-service/LobbyFrame.h"

#include <algorithm>
#include <expat.h>
#include <set>

namespace lobby {

namespace {

// The state the Expat handlers share through the user data pointer. depth counts the open
// elements, and an empty why means no failure so far.
struct FilterReader {
    XML_Parser parser = nullptr;
    std::vector<FilterSection>* sections = nullptr;
    int depth = 0;
    std::string why;

    // Keeps the first reason, as later ones may only follow from it. XML_FALSE stops the parser
    // for good, so XML_Parse returns an error.
    void Fail(std::string text) {
        if (why.empty()) {
            why = std::move(text);
        }
        XML_StopParser(parser, XML_FALSE);
    }
};

// Expat passes names and values in turn, ended by a null, hence the step of two.
const char* Attribute(const XML_Char** attributes, const char* name) {
    for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
        if (EqualsAscii(attributes[i], name)) {
            return attributes[i + 1];
        }
    }
    return nullptr;
}

void XMLCALL OnFilterStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* r = static_cast<FilterReader*>(data);
    ++r->depth;
    static const char* const LEVELS[] = {"Filters", "Section", "RoomFilter", "RoomFilterValue"};
    // The depth test has to come first, as it keeps the index within LEVELS. A RoomFilter is
    // accepted at depth 3 only, where LEVELS[2] names it.
    if (r->depth > 4 || !EqualsAscii(name, LEVELS[r->depth - 1])) {
        return r->Fail(std::string("unexpected element ") + name);
    }
    const char* value = Attribute(attributes, r->depth == 2 ? "LobbySection" : "Name");
    if (r->depth == 1) {
        return;
    }
    if (value == nullptr) {
        return r->Fail(std::string(name) + " without its name");
    }
    if (r->depth == 2) {
        const int section = SectionOf(value);
        // Four sections at most, counted as they come: a section named twice takes two entries.
        if (section < 0 || r->sections->size() >= 4) {
            return r->Fail(std::string("bad section ") + value);
        }
        r->sections->push_back(FilterSection{section, {}});
        return;
    }
    if (!IsPlainName(value, 32)) {
        return r->Fail(std::string("bad name ") + value);
    }
    // back() is valid here: depth 3 is reached only inside a Section that was accepted, because a
    // refused one stops the parser. The same holds for filters.back() at depth 4.
    std::vector<Filter>& filters = r->sections->back().filters;
    if (r->depth == 3) {
        if (filters.size() >= MAX_FILTERS) {
            return r->Fail("more than 32 filters");
        }
        filters.push_back(Filter{value, {}});
        return;
    }
    if (filters.back().values.size() >= MAX_FILTER_VALUES) {
        return r->Fail("more than 64 values");
    }
    const char* isDefault = Attribute(attributes, "IsDefault");
    filters.back().values.push_back(
        FilterValue{value, isDefault != nullptr && EqualsAscii(isDefault, "true")});
}

void XMLCALL OnFilterEnd(void* data, const XML_Char*) {
    --static_cast<FilterReader*>(data)->depth;
}

void XMLCALL OnFilterDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<FilterReader*>(data)->Fail("a document type");
}

// Refuses the control characters below 0x20 and those from 0x7F to 0x9F.
bool NoControl(std::u16string_view text) {
    return std::none_of(text.begin(), text.end(),
                        [](char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
}

} // namespace

bool ReadFiltersXml(std::string_view text, std::vector<FilterSection>& sections, std::string& why) {
    sections.clear();
    FilterReader reader;
    reader.sections = &sections;
    reader.parser = XML_ParserCreate("UTF-8");
    // The size is bounded before it is cast to int for XML_Parse. XML_ParserFree accepts null, so
    // one exit serves both conditions.
    if (reader.parser == nullptr || text.size() > (1u << 20)) {
        XML_ParserFree(reader.parser);
        why = "too long";
        return false;
    }
    XML_SetUserData(reader.parser, &reader);
    XML_SetElementHandler(reader.parser, OnFilterStart, OnFilterEnd);
    XML_SetStartDoctypeDeclHandler(reader.parser, OnFilterDoctype);
    const XML_Status status = XML_Parse(reader.parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
    // A handler's Fail also ends XML_Parse with an error. Its own reason is kept, and Expat's text
    // is used only when no handler gave one.
    if (status != XML_STATUS_OK && reader.why.empty()) {
        reader.why = std::string("malformed XML: ") + XML_ErrorString(XML_GetErrorCode(reader.parser));
    }
    XML_ParserFree(reader.parser);
    why = reader.why;
    if (!why.empty()) {
        // Sections read before the error are dropped, so a caller never sees half a file.
        sections.clear();
    }
    return why.empty();
}

std::string DefaultFiltersXml(const std::vector<RoomConfig>& rooms) {
    std::string text = "<?xml version=\"1.0\"?>\n<Filters>\n";
    for (const int section : {PLAY_MONEY, REAL_MONEY}) {
        text += std::string("  <Section LobbySection=\"") + SectionName(section) + "\">\n";
        for (const char* name : {"City", "Track", "Weather", "League"}) {
            text += std::string("    <RoomFilter Name=\"") + name + "\">\n";
            text += "      <RoomFilterValue Name=\"All\" IsDefault=\"true\"/>\n";
            // The set sorts the values and drops repeats: two rooms with the track Sprint and one
            // with Race give All, Race, Sprint.
            std::set<std::string> values;
            for (const RoomConfig& r : rooms) {
                if (r.section == section) {
                    const std::string n = name;
                    values.insert(n == "City"      ? r.city
                                  : n == "Track"   ? r.track
                                  : n == "Weather" ? r.weather
                                                   : r.league);
                }
            }
            for (const std::string& value : values) {
                text += "      <RoomFilterValue Name=\"" + value + "\"/>\n";
            }
            text += "    </RoomFilter>\n";
        }
        text += "  </Section>\n";
    }
    return text + "</Filters>\n";
}

std::vector<RoomConfig> DefaultRooms() {
    return {
        // The builder's room races, Scripts\Halvorne\<Track>.kxScript; the sprint may be raced alone.
        RoomConfig{"PM1", PLAY_MONEY, "Halvorne", "Sprint", "Night", "Bronze", 100, "Winner", 1, 8},
        RoomConfig{"PM2", PLAY_MONEY, "Halvorne", "Race", "Night", "Bronze", 100, "Top3", 2, 8},
        RoomConfig{"RM1", REAL_MONEY, "Halvorne", "Sprint", "Night", "Bronze", 50, "Winner", 2, 8},
    };
}

void ReadUpdates(std::string_view text, std::vector<UpdateEntry>& updates, std::vector<std::string>& errors) {
    for (const auto& [n, f] : Records(text)) {
        UpdateEntry u;
        std::string signature;
        // The order of the tests matters: the field count guards each index, and IsPlainName comes
        // before the look at the first character. Names beginning with a dot or a dash, such as
        // "..", are refused. A signature must decode to 64 bytes, which is 88 characters of
        // base64. Once updates holds 64 entries, each further line is reported as skipped.
        if (f.size() != 4 || updates.size() >= 64 || !ReadInt(f[0], 0, 0x7FFFFFFF, u.mainVer) ||
            !ReadInt(f[1], -1, 0x7FFFFFFF, u.specialVer) || !IsPlainName(f[2], 64) || f[2][0] == '.' ||
            f[2][0] == '-' || !DecodeBase64(f[3], signature) || signature.size() != 64) {
            errors.push_back("Updates.txt line " + std::to_string(n) + " skipped");
            continue;
        }
        u.name = f[2];
        u.signature = f[3];
        updates.push_back(u);
    }
}

void ReadScores(std::string_view text, std::vector<ScoreEntry>& scores, std::vector<std::string>& errors) {
    for (const auto& [n, f] : Records(text)) {
        std::u16string name;
        ScoreEntry e;
        // The name is decoded only to check it; the entry keeps the base64 form.
        if (f.size() != 2 || !DecodeWideBase64(f[0], name) || !IsScoreName(name) ||
            !ReadInt(f[1], 1, 86400000, e.ms)) {
            errors.push_back("Scores.txt line " + std::to_string(n) + " skipped");
            continue;
        }
        e.name = f[0];
        // Insertion by time means the lines need not be sorted. Lines that do not make a full
        // board are dropped without an error.
        AddScoreEntry(scores, e);
    }
}

std::string WriteScores(const std::vector<ScoreEntry>& scores) {
    std::string text;
    for (const ScoreEntry& e : scores) {
        // Base64 has no blanks or line ends, so ReadScores can split the line again.
        text += e.name + ' ' + std::to_string(e.ms) + '\n';
    }
    return text;
}

void AddScoreEntry(std::vector<ScoreEntry>& scores, const ScoreEntry& entry) {
    // upper_bound finds the place after equal times: a new 1000 on a board of 900, 1000, 1200 goes
    // to index 2. It relies on the board being sorted already.
    const auto at = std::upper_bound(scores.begin(), scores.end(), entry.ms,
                                     [](std::int64_t ms, const ScoreEntry& e) { return ms < e.ms; });
    scores.insert(at, entry);
    // The last entry is the slowest, and on a full board that can be the one just inserted.
    if (scores.size() > MAX_SCORES) {
        scores.pop_back();
    }
}

// The length counts UTF-16 units, so a character outside the basic plane counts as two.
bool IsScoreName(std::u16string_view name) {
    return !name.empty() && name.size() <= 32 && NoControl(name);
}

// The shortest address that passes is of the form a@b. The second search starts behind the first
// '@' and must find nothing.
bool IsEmail(std::u16string_view email) {
    const std::size_t at = email.find(u'@');
    return email.size() >= 3 && email.size() <= 254 && NoControl(email) && email.find(u' ') == email.npos &&
           at != email.npos && at > 0 && at + 1 < email.size() && email.find(u'@', at + 1) == email.npos;
}

} // namespace lobby
