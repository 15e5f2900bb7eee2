#include "data/builder/EditorScript.h"

#include "characters/traffic/SpawnTraffic.h"
#include "core/Facing.h"
#include "core/objects/HostSpace.h"
#include "core/objects/SerialWriter.h"
#include "core/triggers/Trigger.h"
#include "data/builder/EditorCourseScript.h"
#include "editor/Palette.h"
#include "triggers/CreateSound.h"
#include "triggers/EndGame.h"
#include "triggers/LogicTriggers.h"
#include "triggers/ScreenImage.h"
#include "triggers/SpawnPedestrians.h"
#include "triggers/StartTrigger.h"
#include "triggers/TextMessage.h"
#include "triggers/TimeTrigger.h"
#include "triggers/TriggerTarget.h"
#include "triggers/VolumeTrigger.h"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The editor's node sizes: the mission node, and a node of one caption line (title band, line, margin).
constexpr int MISSION_WIDTH = 120;
constexpr int MISSION_HEIGHT = 60;
constexpr int NODE_WIDTH = 150;
constexpr int NODE_HEIGHT = 16 + 16 + 5;
constexpr int COLUMN_STEP = 200;
constexpr int ROW_STEP = 70;

} // namespace

void LayOutEditorRects(Scene& scene, unsigned rootId) {
    LayOutEditorRects(scene, std::vector<std::uint32_t>{rootId});
}

void LayOutEditorRects(Scene& scene, const std::vector<std::uint32_t>& roots) {
    std::set<std::uint32_t> seen(roots.begin(), roots.end());
    std::vector<std::uint32_t> layer = roots;
    for (int depth = 0; !layer.empty(); ++depth) {
        std::vector<std::uint32_t> next;
        int row = 0;
        for (std::uint32_t id : layer) {
            MessageHandler* object = scene.Find(id);
            auto* trigger = dynamic_cast<kxTrigger*>(object);
            auto* volume = dynamic_cast<kxVolumeTrigger*>(object);
            if (trigger == nullptr && volume == nullptr) {
                continue;
            }
            std::int32_t* r = trigger != nullptr ? trigger->header.rect : volume->header.rect;
            if (r[2] <= r[0] || r[3] <= r[1]) {
                const bool root = dynamic_cast<kxStartTrigger*>(object) != nullptr;
                r[0] = 20 + depth * COLUMN_STEP;
                r[1] = 20 + row * ROW_STEP;
                r[2] = r[0] + (root ? MISSION_WIDTH : NODE_WIDTH);
                r[3] = r[1] + (root ? MISSION_HEIGHT : NODE_HEIGHT);
            }
            ++row;
            // A volume's links run to its enter and leave events.
            std::vector<std::uint32_t> links = trigger != nullptr ? trigger->targets : volume->EnterLinks;
            if (volume != nullptr) {
                links.insert(links.end(), volume->LeaveLinks.begin(), volume->LeaveLinks.end());
            }
            for (std::uint32_t target : links) {
                if (seen.insert(target).second) {
                    next.push_back(target);
                }
            }
        }
        layer = std::move(next);
    }
}

// ---- The played part of the editing mission: "Go!" and a sound at the start, traffic and pedestrians,
// a screen image, a marker on the street east of the start with a volume on it; entering the volume
// ends the game back to the main menu, leaving it shows a text. Only node types the editor opens.
// The volume watches the player's car, which the course's car command makes.

namespace {

const Vec3 EDITOR_START{100.0f, 0.0f, 15.0f};
const Vec3 EDITOR_EAST{1.0f, 0.0f, 0.0f};
constexpr float EDITOR_VOLUME_AHEAD = 150.0f;
constexpr std::uint32_t EDITOR_GO_TEXT_KEY = 60003;

void AddPlayedNodes(PlainHostSpace& scene, kxStartTrigger& start, std::uint32_t car) {
    const auto add = [&scene](auto* trigger) {
        scene.Add(trigger);
        return trigger;
    };
    auto* go = add(new kxCreateTextMessage());
    go->Key = EDITOR_GO_TEXT_KEY;
    auto* sound = add(new kxCreateSound());
    sound->SoundName = u"Bling.wav";
    auto* traffic = add(new kxSpawnTraffic());
    traffic->count = 8;
    auto* pedestrians = add(new kxSpawnPedestrians());
    pedestrians->SpawnCount = 10;
    auto* image = add(new kxScreenImage());
    image->Image = u"Title.KXT";
    image->Wait = 2.0f;
    auto* marker = add(new kxTriggerTarget());
    marker->Position = Vec3{EDITOR_START.x + EDITOR_VOLUME_AHEAD, EDITOR_START.y, EDITOR_START.z};
    marker->Rotation = FacingAlong(EDITOR_EAST);
    auto* volume = add(new kxVolumeTrigger());
    volume->Radius = 20.0f;
    volume->AttachLinks = {marker->id};
    volume->SourceLinks = {car};
    auto* entered = add(new kxEnterEvent());
    auto* left = add(new kxLeaveEvent());
    volume->EnterLinks = {entered->id};
    volume->LeaveLinks = {left->id};
    auto* toMenu = add(new kxEndGame());
    toMenu->Success = 1;
    toMenu->MenuName = u"Main.kxMenu";
    entered->targets = {toMenu->id};
    auto* leftText = add(new kxCreateTextMessage());
    leftText->Key = EDITOR_GO_TEXT_KEY;
    left->targets = {leftText->id};
    for (MessageHandler* node :
         std::initializer_list<MessageHandler*>{go, sound, traffic, pedestrians, image, marker, volume}) {
        start.targets.push_back(node->id);
    }
}

} // namespace

// The start fires a 5 s timer and a delay; the timer counts up to 3 and re-arms itself through a reset,
// the delay passes on to a dummy that enables the count again; a disable trigger stands ready.
bool WriteEditorScript() {
    PlainHostSpace scene;
    auto* start = new kxStartTrigger();
    auto* timer = new kxTimeTrigger();
    auto* delay = new kxDelayTrigger();
    auto* count = new kxCountTrigger();
    auto* dummy = new kxDummyTrigger();
    auto* enable = new kxEnableTrigger();
    auto* disable = new kxDisableTrigger();
    for (kxTrigger* trigger :
         std::initializer_list<kxTrigger*>{start, timer, delay, count, dummy, enable, disable}) {
        scene.Add(trigger);
    }
    start->MapPath = u"Maps\\Demo.KXW";
    start->targets = {timer->id, delay->id};
    timer->Time = 5.0f;
    timer->targets = {count->id, disable->id};
    delay->targets = {dummy->id};
    dummy->targets = {enable->id};
    enable->targets = {count->id};
    count->Mode = 2; // "<"
    count->MaxCount = 3;
    disable->targets = {dummy->id};
    const std::uint32_t car = AddEditorCourse(scene, *start);
    AddPlayedNodes(scene, *start, car);
    LayOutEditorRects(scene, start->id);
    SerialWriter writer;
    writer.scene = &scene;
    return writer.WriteOne(u"Scripts\\Demo\\Editor.kxScript", start->id);
}

namespace {

// 3 x 5 letters, a row a value, the high bit of three the left column.
constexpr std::uint8_t LETTERS[26][5] = {
    {2, 5, 7, 5, 5}, {6, 5, 6, 5, 6}, {3, 4, 4, 4, 3}, {6, 5, 5, 5, 6}, {7, 4, 6, 4, 7}, {7, 4, 6, 4, 4},
    {3, 4, 5, 5, 3}, {5, 5, 7, 5, 5}, {7, 2, 2, 2, 7}, {1, 1, 1, 5, 2}, {5, 5, 6, 5, 5}, {4, 4, 4, 4, 7},
    {5, 7, 7, 5, 5}, {5, 7, 7, 7, 5}, {2, 5, 5, 5, 2}, {6, 5, 6, 4, 4}, {2, 5, 5, 7, 3}, {6, 5, 6, 5, 5},
    {3, 4, 2, 1, 6}, {7, 2, 2, 2, 2}, {5, 5, 5, 5, 7}, {5, 5, 5, 5, 2}, {5, 5, 7, 7, 5}, {5, 5, 2, 5, 5},
    {5, 5, 2, 2, 2}, {7, 1, 2, 4, 7}};

// The palette's families by tool index: selection and links, logic and timing, volumes and events,
// cars and drivers, sound and messages, pedestrians and characters, multiplayer and Rush, vehicles,
// lighting, entities.
std::uint32_t FamilyColour(int index) {
    if (index <= 5)
        return 0xFF808080u;
    if (index <= 16 || index == 35 || index == 48)
        return 0xFFE08020u;
    if (index <= 19 || index == 20 || index == 36)
        return 0xFFC03030u;
    if (index <= 28)
        return 0xFF3060C0u;
    if (index <= 30 || (index >= 43 && index <= 46) || index == 49 || index == 50)
        return 0xFF30A040u;
    if (index <= 42 || index == 47 || index == 51 || index == 52 || index == 54)
        return 0xFF8040B0u;
    if (index <= 63)
        return 0xFFC0A020u;
    if (index <= 69)
        return 0xFF208080u;
    if (index <= 75)
        return 0xFFE0C060u;
    return 0xFF606060u;
}

// The first letters of the name's first two words.
std::string Initials(const WString& name) {
    std::string initials;
    bool start = true;
    for (char16_t c : name) {
        const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
        if (letter && start && initials.size() < 2) {
            initials += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        start = !letter;
    }
    return initials;
}

bool WriteIcon(const std::filesystem::path& file, std::uint32_t colour, const std::string& initials) {
    std::uint32_t pixels[16][16];
    for (auto& row : pixels) {
        for (std::uint32_t& p : row) {
            p = colour;
        }
    }
    // Each letter 3 x 5 drawn at twice its size, side by side in the middle.
    const int left = initials.size() == 2 ? 1 : 5;
    for (std::size_t l = 0; l < initials.size(); ++l) {
        const std::uint8_t* glyph = LETTERS[initials[l] - 'A'];
        for (int gy = 0; gy < 5; ++gy) {
            for (int gx = 0; gx < 3; ++gx) {
                if ((glyph[gy] >> (2 - gx) & 1) == 0) {
                    continue;
                }
                for (int d = 0; d < 4; ++d) {
                    pixels[3 + gy * 2 + d / 2][left + static_cast<int>(l) * 7 + gx * 2 + d % 2] = 0xFFFFFFFFu;
                }
            }
        }
    }
    std::string bytes;
    auto u16 = [&](std::uint16_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); };
    auto u32 = [&](std::uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
    u16(0);
    u16(1);
    u16(1);
    bytes += std::string("\x10\x10\0\0", 4);
    u16(1);
    u16(32);
    u32(40 + 16 * 16 * 4 + 16 * 4);
    u32(22);
    u32(40);
    u32(16);
    u32(32); // colour and mask
    u16(1);
    u16(32);
    for (int i = 0; i < 6; ++i) {
        u32(0);
    }
    for (int y = 15; y >= 0; --y) {
        for (int x = 0; x < 16; ++x) {
            u32(pixels[y][x]);
        }
    }
    bytes += std::string(16 * 4, '\0'); // every pixel shown
    std::ofstream out(file, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

} // namespace

bool WriteEditorIcons(const std::filesystem::path& output) {
    std::error_code ignored;
    std::filesystem::create_directories(output / "Editor", ignored);
    BuildPalette();
    for (int index = 1; index < PALETTE_ENTRIES; ++index) {
        const PaletteEntry& entry = PaletteAt(index);
        if (entry.button == nullptr) {
            continue;
        }
        const std::u16string& name = entry.name;
        std::string file(name.begin(), name.end());
        if (!WriteIcon(output / "Editor" / (file + ".ICO"), FamilyColour(index), Initials(name))) {
            return false;
        }
    }
    return true;
}
