/*
 * Turns requests into text replies from three in-memory maps: servers, hosts and scores. Serve
 * first drops stale entries, then decodes the query and the body into name/value pairs and hands
 * one of them, or the raw body for a host record, to the page's method. Those methods check each
 * field they use before touching the maps, so a refused request changes nothing a page stores.
 * MasterServer puts the pages on HTTP and takes its lock around Serve, since MasterState does no
 * locking of its own.
 */
#include "tools/master-server/MasterServer.h"

#include <algorithm>
#include <chrono>

namespace master {

namespace {

// The value of one hex digit in either case, or -1, which the decoders test before they use a
// pair.
int Hex(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::string Decode(std::string_view text) {
    std::string out;
    // Decoding goes left to right in one pass, so a decoded character is not decoded again:
    // "%2526" gives "%26", not "&".
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
            // For "A%26B" the digits give 2 * 16 + 6 = 38, which is "&". The loop's own step
            // passes the "%", the extra 2 the digits.
            out.push_back(static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

using Form = std::vector<std::pair<std::string, std::string>>;

// Use out only after true: ReadNumber has already stored the value when the range check refuses
// it. Both bounds are inclusive, and a missing field fails like a malformed one.
bool NumberField(const Form& form, std::string_view name, std::int64_t low, std::int64_t high,
                 std::int64_t& out) {
    const std::string* text = FormValue(form, name);
    return text != nullptr && ReadNumber(*text, out) && out >= low && out <= high;
}

// An empty value passes, so a page that needs some text has to check for that itself. On false,
// out keeps its old value.
bool TextField(const Form& form, std::string_view name, std::string& out) {
    const std::string* text = FormValue(form, name);
    if (text == nullptr || !IsValidText(*text)) {
        return false;
    }
    out = *text;
    return true;
}

// Trailing CR and LF, as the create-host body ends.
std::string_view TrimLineEnd(std::string_view text) {
    // Without this the last field would keep the line end: "GameID=102\r\n" would give "102\r\n",
    // which ReadNumber refuses.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// The largest id a form may carry; fields checked against it fit the later casts to 32 bits.
constexpr std::int64_t U32_MAX = 0xFFFFFFFFll;
constexpr std::int64_t TIME_MAX = 0x7FFFFFFFll;

} // namespace

// Names and tracks have passed IsValidText, which bars the angle brackets but lets "&" and both
// quotes through; unescaped, a quote would end the attribute early. Bytes of multi-byte characters
// are copied as they are.
std::string XmlEscape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Splits at "&" and "=" before decoding, so an escaped separator stays inside its value:
// "Name=A%26B" is one pair with the value "A&B". Only the first "=" of a pair separates; empty
// pairs, as in "a=1&&b=2", are skipped, while repeated names are kept in order.
std::vector<std::pair<std::string, std::string>> ReadForm(std::string_view text) {
    Form form;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (!pair.empty()) {
            form.emplace_back(Decode(pair.substr(0, eq)),
                              eq == std::string_view::npos ? std::string() : Decode(pair.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        text.remove_prefix(amp + 1);
    }
    return form;
}

// The pointer leads into the form itself, so it holds only while the form lives and is not
// changed.
const std::string* FormValue(const std::vector<std::pair<std::string, std::string>>& form,
                             std::string_view name) {
    for (const auto& [key, value] : form) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

bool ReadNumber(const std::string& text, std::int64_t& out) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    i = negative ? 1 : 0;
    // Refuses an empty text and a lone "-". Ten digits reach at most 9999999999, so the sum below
    // cannot overflow 64 bits; leading zeros count as digits too.
    if (i == text.size() || text.size() - i > 10) {
        return false;
    }
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    // Written only once each digit has passed, so a refused text leaves out untouched.
    out = negative ? -value : value;
    return true;
}

// Walks the text one character at a time: the lead byte gives the length, and the bytes after it
// must have the form 10xxxxxx. The limit counts characters, not bytes, so 63 two-byte characters
// pass with 126 bytes.
bool IsValidText(const std::string& text) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7F || lead == '<' || lead == '>') {
                return false;
            }
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
        } else {
            return false;
        }
        // A character cut off at the end: a lone C3 needs two bytes, and 0 + 2 > 1 refuses it
        // before the loop below could read past the text.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
        ++characters;
    }
    return characters <= MAX_TEXT;
}

std::string Escape(std::string_view bytes) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // "$" is escaped as well, as "$24", so that Unescape gives back the exact bytes; the angle
        // brackets are escaped because they delimit the coded replies. A zero byte becomes "$00".
        if (byte < 0x20 || byte > 0x7E || byte == '$' || byte == '<' || byte == '>') {
            out.push_back('$');
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "$Z" ends the data, and whatever follows it is dropped. Escape cannot produce it,
        // because it writes hex digits after each "$".
        if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == 'Z') {
            break;
        }
        if (text[i] == '$' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// An empty function selects a steady clock counted from construction, so changes to the system
// time do not expire entries. The start is captured by value because the lambda outlives this
// constructor.
MasterState::MasterState(std::function<double()> clock) : now(std::move(clock)) {
    if (!now) {
        const auto start = std::chrono::steady_clock::now();
        now = [start] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
    }
}

// Servers and hosts draw from one sequence, so an id is never in use in both maps. 0 and
// 0xFFFFFFFF are skipped; the latter is what ServerID=-1 becomes in UpdateServer, and so it cannot
// match a server made here. After the highest id the counter wraps and the loop passes over ids
// still in use.
std::uint32_t MasterState::NewId() {
    while (servers.count(nextId) != 0 || hosts.count(nextId) != 0 || nextId == 0 || nextId == 0xFFFFFFFFu) {
        ++nextId;
    }
    return nextId++;
}

void MasterState::Expire() {
    const double t = now();
    // An entry exactly 30 s old stays; it goes at the first request after that. Scores do not
    // expire.
    std::erase_if(servers, [t](const auto& entry) { return t - entry.second.updated > EXPIRY_SECONDS; });
    std::erase_if(hosts, [t](const auto& entry) { return t - entry.second.updated > EXPIRY_SECONDS; });
}

httpkit::HttpResponse MasterState::Serve(const httpkit::HttpRequest& request, const std::string& peer) {
    // Runs before each page, even one that lists nothing, so no reply shows a stale entry and
    // expired ones free their places before the limits are checked.
    Expire();
    httpkit::HttpResponse response;
    response.contentType = "text/xml";
    const std::string& path = request.path;
    // The MRX pages read the query and the Game pages the body, whatever the request's method is.
    const Form query = ReadForm(request.query);
    const Form body = ReadForm(TrimLineEnd(request.body));
    if (path == "/MRX_AutoUpdate.php") {
        response.body = AutoUpdate(query);
    } else if (path == "/MRX_ListServers.php") {
        response.body = ListServers(query);
    } else if (path == "/MRX_UpdateServer.php") {
        response.body = UpdateServer(query, peer);
    } else if (path == "/Game_CreateHost.php") {
        response.body = CreateHost(body, peer);
    } else if (path == "/Game_UpdateHost.php") {
        // Gets the raw body: a record is bytes in the "$" coding, and form decoding would turn a
        // "+" in it into a space.
        response.body = UpdateHost(request.body, peer);
    } else if (path == "/Game_DestroyHost.php") {
        response.body = DestroyHost(peer);
    } else if (path == "/Game_GetHosts.php") {
        response.body = GetHosts(body);
    } else if (path == "/Game_GetHostAddress.php") {
        response.body = GetHostAddress(body);
    } else if (path == "/Game_AddScore.php") {
        response.body = AddScore(body);
    } else if (path == "/Game_GetScores.php") {
        response.body = GetScores(body);
    } else {
        response.status = 404;
        response.body.clear();
    }
    return response;
}

std::string MasterState::AutoUpdate(const Form&) {
    return "<OnAutoUpdate RequireUpdate=\"0\"/>";
}

std::string MasterState::ListServers(const Form& form) {
    std::int64_t gameId = 0;
    // A missing or bad GameID gives the single empty element, while a game without servers gives
    // an opening and a closing tag.
    if (!NumberField(form, "GameID", 0, U32_MAX, gameId)) {
        return "<OnListServers/>";
    }
    std::string reply = "<OnListServers>";
    for (const auto& [id, server] : servers) {
        if (server.gameId != gameId) {
            continue;
        }
        reply += "<Server ID=\"" + std::to_string(id) + "\" Name=\"" + XmlEscape(server.name) +
                 "\" Track=\"" + XmlEscape(server.track) + "\" MinPlayers=\"" +
                 std::to_string(server.minPlayers) + "\" MaxPlayers=\"" + std::to_string(server.maxPlayers) +
                 "\" CurPlayers=\"" + std::to_string(server.curPlayers) + "\" IP=\"" + XmlEscape(server.ip) +
                 "\"/>";
    }
    return reply + "</OnListServers>";
}

std::string MasterState::UpdateServer(const Form& form, const std::string& peer) {
    std::int64_t serverId = 0, minPlayers = 0, maxPlayers = 0, curPlayers = 0, gameId = 0;
    Server update;
    // The checks come before the casts below, so the counts are known to be 0 to 8. -1 is let
    // through as the ServerID of a server that has no id yet.
    if (!NumberField(form, "ServerID", -1, U32_MAX, serverId) || !TextField(form, "Name", update.name) ||
        !TextField(form, "Track", update.track) || !NumberField(form, "MinPlayers", 0, 8, minPlayers) ||
        !NumberField(form, "MaxPlayers", 0, 8, maxPlayers) ||
        !NumberField(form, "CurPlayers", 0, 8, curPlayers)) {
        return "<OnUpdateServer Success=\"0\"/>";
    }
    // GameID may be absent, which leaves 0, but one that is present and malformed refuses the
    // request.
    if (FormValue(form, "GameID") != nullptr && !NumberField(form, "GameID", 0, U32_MAX, gameId)) {
        return "<OnUpdateServer Success=\"0\"/>";
    }
    update.minPlayers = static_cast<std::uint32_t>(minPlayers);
    update.maxPlayers = static_cast<std::uint32_t>(maxPlayers);
    update.curPlayers = static_cast<std::uint32_t>(curPlayers);
    update.ip = peer;
    update.updated = now();
    const auto found = servers.find(static_cast<std::uint32_t>(serverId));
    // The address has to match too: an unknown id, or one owned by another address, goes on to
    // create a new server with an id of its own.
    if (found != servers.end() && found->second.ip == peer) {
        update.id = found->first;
        // The game is fixed at creation; a GameID sent with an update is checked but not used.
        update.gameId = found->second.gameId;
        found->second = update;
        return "<OnUpdateServer Success=\"1\"/>";
    }
    // Only new servers meet the limit, so those already listed can still refresh themselves when
    // the map is full.
    if (servers.size() >= MAX_SERVERS) {
        return "<OnCreateServer Success=\"0\"/>";
    }
    update.id = NewId();
    update.gameId = static_cast<std::uint32_t>(gameId);
    servers[update.id] = update;
    return "<OnCreateServer Success=\"1\" ServerID=\"" + std::to_string(update.id) + "\"/>";
}

std::string MasterState::CreateHost(const Form& form, const std::string& peer) {
    std::int64_t gameId = 0;
    if (!NumberField(form, "GameID", 0, U32_MAX, gameId)) {
        return "<CH_NOTOK>";
    }
    // One host per address: a repeated create moves the host to the given game and refreshes its
    // time, but keeps its id and record. MasterServer passes one address for each request, so its
    // clients share a single entry.
    for (auto& [id, host] : hosts) {
        if (host.address == peer) {
            host.gameId = static_cast<std::uint32_t>(gameId);
            host.updated = now();
            return "<CH_OK>";
        }
    }
    if (hosts.size() >= MAX_SERVERS) {
        return "<CH_NOTOK>";
    }
    Host host;
    host.id = NewId();
    host.gameId = static_cast<std::uint32_t>(gameId);
    host.address = peer;
    host.updated = now();
    hosts[host.id] = host;
    return "<CH_OK>";
}

std::string MasterState::UpdateHost(const std::string& body, const std::string& peer) {
    constexpr std::string_view PREFIX = "Data=";
    // A body shorter than the prefix also compares unequal, so the substr below starts within the
    // body.
    if (body.compare(0, PREFIX.size(), PREFIX) != 0) {
        return "<UH_NOTOK>";
    }
    const std::string record = Unescape(std::string_view(body).substr(PREFIX.size()));
    // The length is checked after unescaping: "$00" counts as one byte.
    if (record.size() != HOST_RECORD) {
        return "<UH_NOTOK>";
    }
    // A record needs an earlier CreateHost from the same address that has not expired; this page
    // adds no host.
    for (auto& [id, host] : hosts) {
        if (host.address == peer) {
            host.record = record;
            host.updated = now();
            return "<UH_OK>";
        }
    }
    return "<UH_NOTOK>";
}

// Succeeds as well when the address has no host, so a client may repeat it.
std::string MasterState::DestroyHost(const std::string& peer) {
    std::erase_if(hosts, [&](const auto& entry) { return entry.second.address == peer; });
    return "<DH_OK>";
}

std::string MasterState::GetHosts(const Form& form) {
    std::int64_t gameId = 0;
    if (!NumberField(form, "GameID", 0, U32_MAX, gameId)) {
        return std::string();
    }
    std::string reply;
    for (const auto& [id, host] : hosts) {
        // A host without a record yet is left out; it shows up after its first UpdateHost.
        if (host.gameId == gameId && host.record.size() == HOST_RECORD) {
            // The id and the record are escaped as one text, so a client unescapes first and then
            // splits at the first space. The record may hold spaces of its own.
            reply += "<GH_OK " + Escape(std::to_string(id) + " " + host.record) + ">";
        }
    }
    return reply;
}

std::string MasterState::GetHostAddress(const Form& form) {
    std::int64_t gameId = 0;
    std::int64_t hostId = 0;
    if (!NumberField(form, "GameID", 0, U32_MAX, gameId) ||
        !NumberField(form, "HostID", 0, U32_MAX, hostId)) {
        return "<HA_NOTOK>";
    }
    const auto found = hosts.find(static_cast<std::uint32_t>(hostId));
    // The id alone is not enough: the host must also belong to the game asked for.
    if (found == hosts.end() || found->second.gameId != gameId) {
        return "<HA_NOTOK>";
    }
    return "<HA_OK " + Escape(found->second.address) + ">";
}

std::string MasterState::AddScore(const Form& form) {
    std::int64_t gameId = 0;
    std::string track;
    Score score;
    // GetScores joins name, car and time with spaces. A name may contain spaces, so the car must
    // not: "Ann Lee Vesta 900000" can then be split from its right end.
    if (!NumberField(form, "GameID", 0, U32_MAX, gameId) || !TextField(form, "Track", track) ||
        !TextField(form, "Name", score.name) || !TextField(form, "Car", score.car) ||
        !NumberField(form, "TrackTime", 0, TIME_MAX, score.trackTime) ||
        !NumberField(form, "LapTime", 0, TIME_MAX, score.lapTime) || score.name.empty() ||
        score.car.find(' ') != std::string::npos || score.car.empty()) {
        return "<AS_NOTOK>";
    }
    // This creates the list for a new track, and so comes after the checks.
    std::vector<Score>& list = scores[{static_cast<std::uint32_t>(gameId), track}];
    // The list stays sorted by track time. upper_bound places an equal time after those already
    // there, so the earlier score keeps its rank.
    const auto at = std::upper_bound(list.begin(), list.end(), score, [](const Score& a, const Score& b) {
        return a.trackTime < b.trackTime;
    });
    list.insert(at, score);
    // Drops the slowest track time, which may be the score just added; the reply is still AS_OK.
    if (list.size() > MAX_SCORES) {
        list.resize(MAX_SCORES);
    }
    return "<AS_OK>";
}

std::string MasterState::GetScores(const Form& form) {
    std::int64_t gameId = 0;
    std::string track;
    if (!NumberField(form, "GameID", 0, U32_MAX, gameId) || !TextField(form, "Track", track)) {
        return std::string();
    }
    const auto found = scores.find({static_cast<std::uint32_t>(gameId), track});
    if (found == scores.end()) {
        return std::string();
    }
    std::string reply;
    for (const Score& score : found->second) {
        reply +=
            "<TS_OK " + Escape(score.name + " " + score.car + " " + std::to_string(score.trackTime)) + ">";
    }
    // Sorts a copy, because AddScore's search relies on the stored list staying in track-time
    // order. Equal lap times keep that order.
    std::vector<Score> laps = found->second;
    std::stable_sort(laps.begin(), laps.end(),
                     [](const Score& a, const Score& b) { return a.lapTime < b.lapTime; });
    for (const Score& score : laps) {
        reply += "<LS_OK " + Escape(score.name + " " + score.car + " " + std::to_string(score.lapTime)) + ">";
    }
    return reply;
}

MasterServer::MasterServer(std::uint16_t port, std::function<double()> clock) : state(std::move(clock)) {
    httpkit::LoopbackHttpServerOptions options;
    options.port = port;
    // The handlers use state and lock. http is declared after both, so it is destroyed before
    // them.
    http = std::make_unique<httpkit::LoopbackHttpServer>(options);
    // These paths repeat the ones Serve compares with, so a new page has to be added in both
    // places.
    const char* pages[] = {"/MRX_AutoUpdate.php",     "/MRX_ListServers.php", "/MRX_UpdateServer.php",
                           "/Game_CreateHost.php",    "/Game_UpdateHost.php", "/Game_DestroyHost.php",
                           "/Game_GetHosts.php",      "/Game_AddScore.php",   "/Game_GetScores.php",
                           "/Game_GetHostAddress.php"};
    for (const char* page : pages) {
        const httpkit::HttpHandler handler = [this](const httpkit::HttpRequest& request) {
            // Also keeps requests apart from WithState, which takes the same lock.
            std::lock_guard<std::mutex> guard(lock);
            // The server listens on loop-back only: every peer is this machine.
            return state.Serve(request, "127.0.0.1");
        };
        http->HandleGet(page, handler);
        http->HandlePost(page, handler);
    }
}

bool MasterServer::Start() {
    return http->Start();
}

void MasterServer::Stop() {
    http->Stop();
}

std::uint16_t MasterServer::Port() const {
    return http->Port();
}

const std::string& MasterServer::Error() const {
    return http->Error();
}

} // namespace master
