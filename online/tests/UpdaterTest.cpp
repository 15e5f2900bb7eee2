// The update check and the self-updater against a loopback web server with a key the test makes: the
// reply's updates that fit, the names and signatures refused, whole, failed and cancelled runs, the
// install only after a whole checked run, and the written script run for real in a scratch folder.
#include "online/updater/Updater.h"

#include "core/Engine.h"
#include "core/files/FileWriteStream.h"
#include "core/tests/FolderFixture.h"
#include "core/tests/LogCapture.h"
#include "online/tests/VoxTestPeer.h"
#include "platform/httpkit/HttpKit.h"
#include "platform/httpkit/LoopbackHttpServer.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/Files.h"
#include "tools/lobby-service/LobbyStore.h"
#include "ui/Base64.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using voxtest::ReadFile;

// Truncates an existing file and writes the bytes unchanged, since hashes and signatures are taken
// over exactly these bytes. The stream closes on return, so a caller can sign, hash or run the
// file right away.
void WriteBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Pumps nothing between checks: it is for states that a worker thread or another process changes.
// Code that needs the client's frames to advance calls PumpUntil itself.
bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
    return voxtest::PumpUntil([] {}, done, ms);
}

class UpdaterTest : public FolderFixture {
protected:
    // The base fixture comes first because the key file goes into its folder. The server has to be
    // up before a test calls Url or Serve.
    void SetUp() override {
        FolderFixture::SetUp();
        keyFile = fs::path(folder.path) / "update-key.pem";
        std::string publicKey;
        // Each test gets a key of its own. The file signs in Serve, and the public half goes to
        // the clients as their build key.
        ASSERT_TRUE(lobby::MakeUpdateKey(keyFile.string(), publicKey));
        key = WidenString(publicKey.c_str());
        UpdateProgress().progress = 0.0f;
        ASSERT_TRUE(server.Start()) << server.Error();
    }
    void TearDown() override {
        // The order matters: cancel is raised first, so that a run left over from a failed test
        // ends soon. The flags are reset and the server is stopped only after the worker is gone.
        // UpdateProgress is shared by the whole program, so values left here would reach the next
        // test.
        UpdateProgress().cancel = true;
        ASSERT_TRUE(WaitFor([] { return !UpdateProgress().running; }));
        UpdateProgress().cancel = false;
        UpdateProgress().progress = 0.0f;
        server.Stop();
        FolderFixture::TearDown();
    }

    // A file the server serves at /u/<name> and its signature with the test key.
    std::string Serve(const std::string& name, const std::string& bytes, int mainVer = 2, int specialVer = 0,
                      int delayMs = 0) {
        // The signed copy lies in a folder of its own, so it can't be mistaken for a download when
        // a test checks which files are left.
        fs::create_directories(fs::path(folder.path) / "signing");
        const fs::path file = fs::path(folder.path) / "signing" / name;
        WriteBytes(file, bytes);
        std::string line;
        std::string error;
        EXPECT_TRUE(lobby::SignUpdate(keyFile.string(), file.string(), mainVer, specialVer, line, error))
            << error;
        served[name] = bytes;
        // The bytes are looked up at each request, not when the handler is set, so a test can
        // change an entry of served after signing. The tests do this only between runs. The
        // handler holds this, so the server must stop before the fixture goes.
        server.HandleGet("/u/" + name, [this, name, delayMs](const httpkit::HttpRequest&) {
            httpkit::HttpResponse response;
            response.body = served[name];
            response.delayMs = delayMs;
            return response;
        });
        // The signature is the last word of the line: from "x y c2ln" this returns "c2ln". Without
        // a blank, rfind gives npos, npos + 1 is 0, and the whole line is returned.
        return line.substr(line.rfind(' ') + 1);
    }
    std::string Url(const std::string& name) const { return server.Url("/u/" + name); }
    // The default versions match those of Serve, so an element and its signature agree unless a
    // test changes one. Values are put in unescaped; callers pass only text that needs no escaping
    // in an attribute.
    static std::string Element(const std::string& url, const std::string& signature, int mainVer = 2,
                               int specialVer = 0) {
        return "<Update MainVer=\"" + std::to_string(mainVer) + "\" SpecialVer=\"" +
               std::to_string(specialVer) + "\" URL=\"" + url + "\" Signature=\"" + signature + "\"/>";
    }
    // Reset starts a new document, so one client can take several whole replies in turn.
    static void Feed(UpdateCheckClient& client, const std::string& xml) {
        client.Reset();
        client.Parse(xml);
    }
    fs::path UpdatesPath() const { return fs::path(win32::MapPath(UpdatesFolder())); }
    // Returns once the run is over, whether it succeeded or not; the tests read the outcome from
    // progress. A failed assertion in here leaves only this helper.
    static void RunWorker(UpdateCheckClient& client) {
        ASSERT_TRUE(StartUpdateDownload());
        ASSERT_TRUE(WaitFor([] { return !UpdateProgress().running; }));
    }

    fs::path keyFile;
    WString key;
    httpkit::LoopbackHttpServer server;
    std::map<std::string, std::string> served;
};

// The build is version 1, edition 0: an update is kept with a higher MainVer and a SpecialVer of 0
// or -1. Reading the reply checks only the form of the signature. The one made for version 2,
// edition 0 is also kept with edition -1 and with other file names; whether it holds is found out
// at the download.
TEST_F(UpdaterTest, TheReplyKeepsTheSignedUpdatesThatFitThisBuild) {
    const std::string sig = Serve("a.run", "a");
    // The name cases turn on the part after the last slash. It may have up to 64 characters, and
    // must not start with a dash or a dot or hold a blank or a backslash. Without a slash the
    // whole URL is the name.
    const struct {
        const char* name;
        std::string reply;
        std::size_t kept;
    } cases[] = {
        {"no update", "<OnSplitterUpdate/>", 0},
        {"not newer", "<OnSplitterUpdate>" + Element(Url("a.run"), sig, 1) + "</OnSplitterUpdate>", 0},
        {"newer", "<OnSplitterUpdate>" + Element(Url("a.run"), sig, 2) + "</OnSplitterUpdate>", 1},
        {"every edition", "<OnSplitterUpdate>" + Element(Url("a.run"), sig, 2, -1) + "</OnSplitterUpdate>",
         1},
        {"another edition", "<OnSplitterUpdate>" + Element(Url("a.run"), sig, 2, 7) + "</OnSplitterUpdate>",
         0},
        {"outside", Element(Url("a.run"), sig) + "<Other>" + Element(Url("a.run"), sig) + "</Other>", 0},
        {"in the login reply", "<OnSplitterLogin>" + Element(Url("a.run"), sig) + "</OnSplitterLogin>", 0},
        {"no slash", "<OnSplitterUpdate>" + Element("a.run", sig) + "</OnSplitterUpdate>", 1},
        {"no signature",
         "<OnSplitterUpdate><Update MainVer=\"2\" URL=\"" + Url("a.run") + "\"/></OnSplitterUpdate>", 0},
        {"short signature", "<OnSplitterUpdate>" + Element(Url("a.run"), "AAAA") + "</OnSplitterUpdate>", 0},
        {"backslashes", "<OnSplitterUpdate>" + Element("..\\x", sig) + "</OnSplitterUpdate>", 0},
        {"option", "<OnSplitterUpdate>" + Element(server.Url("/u/-rf"), sig) + "</OnSplitterUpdate>", 0},
        {"hidden", "<OnSplitterUpdate>" + Element(server.Url("/u/.hidden"), sig) + "</OnSplitterUpdate>", 0},
        {"65 characters",
         "<OnSplitterUpdate>" + Element(server.Url("/u/" + std::string(65, 'a')), sig) +
             "</OnSplitterUpdate>",
         0},
        {"64 characters",
         "<OnSplitterUpdate>" + Element(server.Url("/u/" + std::string(64, 'a')), sig) +
             "</OnSplitterUpdate>",
         1},
        {"a blank", "<OnSplitterUpdate>" + Element(server.Url("/u/a b"), sig) + "</OnSplitterUpdate>", 0},
    };
    for (const auto& c : cases) {
        UpdateCheckClient client(1, 0, key);
        Feed(client, c.reply);
        EXPECT_EQ(client.urls.size(), c.kept) << c.name;
        // This state is shared and follows the latest reply, so a case that keeps nothing must
        // also clear what the case before it left pending.
        EXPECT_EQ(NoUpdatePending(), c.kept == 0) << c.name;
    }
    // Without a build key nothing is offered.
    UpdateCheckClient keyless(1, 0, WString());
    // The same element is kept with a key, in the "newer" case, so only the missing key can
    // explain the empty list.
    Feed(keyless, "<OnSplitterUpdate>" + Element(Url("a.run"), sig) + "</OnSplitterUpdate>");
    EXPECT_TRUE(keyless.urls.empty());
    EXPECT_EQ(ToNarrow(UpdateFileName(u"a.run")), "a.run");
    // Only the text after the last slash counts, so the ".." in the path has no effect on the
    // name.
    EXPECT_EQ(ToNarrow(UpdateFileName(u"http://h/p/../x")), "x");
}

TEST_F(UpdaterTest, TheUpdatePageIsAskedThroughTheWebClient) {
    const std::string sig = Serve("a.run", "a");
    server.HandleGet("/vox/Update.php", [&](const httpkit::HttpRequest&) {
        httpkit::HttpResponse response;
        response.body = "<OnSplitterUpdate>" + Element(Url("a.run"), sig) + "</OnSplitterUpdate>";
        return response;
    });
    UpdateCheckClient client(1, 0, key);
    // Url with an empty path gives just the server's base address; Request adds the page.
    client.SetHost(WidenString(server.Url("").c_str()));
    client.Request(u"/vox/Update.php", WString());
    // The answer arrives over several frames, so OnFrame is called until the parsed list is no
    // longer empty.
    ASSERT_TRUE(voxtest::PumpUntil([&] { client.OnFrame(0.01f); }, [&] { return !client.urls.empty(); }));
    EXPECT_EQ(ToNarrow(client.updates[0].fileName), "a.run");
}

TEST_F(UpdaterTest, AWholeRunIsCheckedAndAFailedOneLeavesNoFile) {
    UpdateCheckClient client(1, 0, key);
    const std::string a = Serve("a.run", "first"), b = Serve("b.run", "second");
    Feed(client,
         "<OnSplitterUpdate>" + Element(Url("a.run"), a) + Element(Url("b.run"), b) + "</OnSplitterUpdate>");
    ASSERT_EQ(client.updates.size(), 2u);
    RunWorker(client);
    // Progress ends at 1 after a whole run and at -1 after a failed one.
    EXPECT_EQ(UpdateProgress().progress.load(), 1.0f);
    EXPECT_EQ(ReadFile(UpdatesPath() / "a.run"), "first");
    EXPECT_EQ(ReadFile(UpdatesPath() / "b.run"), "second");
    const std::vector<CheckedUpdate> checked = CheckedUpdates();
    ASSERT_EQ(checked.size(), 2u);
    // The hash is that of the file on disk. InstallUpdates writes the same value into the script,
    // which compares it again before running anything.
    EXPECT_EQ(checked[1].sha256Hex, httpkit::Sha256File((UpdatesPath() / "b.run").string()));

    // The server now hands out other bytes for b: the signature no longer holds.
    served["b.run"] = "changed";
    LogCapture log;
    // a.run still passes its check in this run, but the failure of b.run removes both: a run
    // leaves either all of its files or none.
    RunWorker(client);
    EXPECT_EQ(UpdateProgress().progress.load(), -1.0f);
    EXPECT_TRUE(log.Contains("Signature check failed for b.run"));
    EXPECT_FALSE(fs::exists(UpdatesPath() / "a.run"));
    EXPECT_FALSE(fs::exists(UpdatesPath() / "b.run"));
    EXPECT_TRUE(CheckedUpdates().empty());

    // A signature over another file; a file the server does not have.
    served["b.run"] = "second";
    // The server sends the right bytes for b again, but the signature is the one over "first".
    // Changes to the client's list take effect in the next run.
    client.updates[1].signature = client.updates[0].signature;
    RunWorker(client);
    EXPECT_EQ(UpdateProgress().progress.load(), -1.0f);
    // Starting from the good entry for a leaves only the URL and name wrong, so the run fails at
    // the network and not at the signature.
    client.updates[1] = client.updates[0];
    client.updates[1].url = WidenString(Url("missing.run").c_str());
    client.updates[1].fileName = u"missing.run";
    RunWorker(client);
    EXPECT_EQ(UpdateProgress().progress.load(), -1.0f);
    EXPECT_TRUE(log.Contains("Network failure while downloading missing.run"));
    EXPECT_FALSE(fs::exists(UpdatesPath() / "a.run"));
}

TEST_F(UpdaterTest, CancelDuringTheSecondOfThreeAndAnEmptyList) {
    UpdateCheckClient client(1, 0, key);
    // The answer for b is held back 400 ms, which gives the test time to cancel while the second
    // file is on its way.
    const std::string a = Serve("a.run", "1"), b = Serve("b.run", "2", 2, 0, 400), c = Serve("c.run", "3");
    Feed(client, "<OnSplitterUpdate>" + Element(Url("a.run"), a) + Element(Url("b.run"), b) +
                     Element(Url("c.run"), c) + "</OnSplitterUpdate>");
    ASSERT_EQ(client.updates.size(), 3u);
    ASSERT_TRUE(StartUpdateDownload());
    // Each finished file adds its share, so progress reaches 1/3 when a.run is done. The 1e-4
    // allows for rounding in the float sum.
    ASSERT_TRUE(WaitFor([] { return UpdateProgress().progress.load() >= 1.0f / 3.0f - 1e-4f; }));
    // A second start while one runs is ignored.
    EXPECT_FALSE(StartUpdateDownload());
    UpdateProgress().cancel = true;
    ASSERT_TRUE(WaitFor([] { return !UpdateProgress().running; }));
    // A cancelled run must not reach 1, and a.run is removed although it had arrived whole.
    EXPECT_LT(UpdateProgress().progress.load(), 1.0f);
    EXPECT_FALSE(fs::exists(UpdatesPath() / "a.run"));
    EXPECT_FALSE(fs::exists(UpdatesPath() / "c.run"));
    EXPECT_FALSE(InstallUpdates());

    // An empty list, run directly on this thread, counts as a whole run: it returns 0 and progress
    // goes to 1.
    EXPECT_EQ(DownloadUpdates({}, std::string()), 0);
    EXPECT_EQ(UpdateProgress().progress.load(), 1.0f);
}

TEST_F(UpdaterTest, TheInstallRunsOnlyAfterAWholeCheckedRun) {
    UpdateCheckClient client(1, 0, key);
    const std::string a = Serve("a.run", "#!/bin/sh\n");
    Feed(client, "<OnSplitterUpdate>" + Element(Url("a.run"), a) + "</OnSplitterUpdate>");
    LogCapture log;
    EXPECT_FALSE(InstallUpdates());
    EXPECT_TRUE(log.Contains("No whole, checked update run to install"));
    EXPECT_TRUE(Engine.PostExitCommand.empty());
    RunWorker(client);
    ASSERT_TRUE(InstallUpdates());
    EXPECT_EQ(ToNarrow(Engine.PostExitCommand), ToNarrow(WritePathFor(u"Updater.bat")));
    // The install runs nothing itself. It writes the script, names it as the command to run after
    // exit and stops the engine.
    EXPECT_FALSE(Engine.IsRunning());
    const fs::path script = win32::MapPath(Engine.PostExitCommand);
    // Exactly 0700: the owner can run the script, and nobody else can read or change it.
    EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string text = ReadFile(script);
    EXPECT_NE(text.find("check 'a.run' " + CheckedUpdates()[0].sha256Hex), std::string::npos);
    // The script written here would kill the test process itself, so it is only read.
    // UpdaterScriptTest runs one against a process of its own.
    EXPECT_NE(text.find("kill -9 " + std::to_string(::getpid())), std::string::npos);
    // The engine is shared by the tests; left set, the command would still name this test's
    // script.
    Engine.PostExitCommand.clear();
    Engine.StartRunning();
    Engine.Stop();
}

// The script itself, in a scratch folder: a process to end, a fake program and updates that leave marks.
class UpdaterScriptTest : public ::testing::Test {
protected:
    // The process id keeps test programs running side by side apart, and remove_all clears what an
    // earlier process with the same id may have left.
    void SetUp() override {
        root = fs::temp_directory_path() / ("vox-updater-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "Updates");
        marks = root / "marks.txt";
        // The fake program and the updates append to one file, so its lines show what ran, in
        // which order and how often. The updates also write their first argument.
        WriteScript(root / "program", "echo started >> '" + marks.string() + "'\n");
        for (const char* name : {"one.run", "two.run"}) {
            WriteScript(root / "Updates" / name,
                        "echo " + std::string(name) + " \"$1\" >> '" + marks.string() + "'\n");
        }
        script.scriptPath = (root / "Updater.bat").string();
        script.updatesPath = (root / "Updates").string();
        script.logPath = (root / "Updater.log").string();
        script.programPath = (root / "program").string();
        script.waitTenths = 2;
        // The hashes are taken after the files are written, so they match until a test changes a
        // file.
        for (const char* name : {"one.run", "two.run"}) {
            script.files.push_back(
                {WidenString(name), httpkit::Sha256File((root / "Updates" / name).string())});
        }
        // A sleeping child stands in for the game and doesn't leave by itself within the script's
        // wait. If exec fails, the child must leave by _exit, or it would go on running the tests
        // as a second copy.
        game = ::fork();
        if (game == 0) {
            ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        script.processId = game;
    }
    void TearDown() override {
        // The guard matters: kill with -1 would signal every process the user may signal. waitpid
        // then collects the child, so no zombie stays behind.
        if (game > 0) {
            ::kill(game, SIGKILL);
            ::waitpid(game, nullptr, 0);
        }
        fs::remove_all(root);
    }
    static void WriteScript(const fs::path& file, const std::string& body) {
        WriteBytes(file, "#!/bin/sh\n" + body);
        fs::permissions(file, fs::perms::owner_all);
    }
    // Runs the script to its end; the program it starts runs on in the background.
    int Run() {
        EXPECT_TRUE(WriteUpdaterScript(script));
        // system returns the shell's wait status, which is 0 only when the script exits with 0.
        return std::system(("/bin/sh '" + script.scriptPath + "'").c_str());
    }
    // True when the game process was ended by a signal.
    bool GameKilled() {
        int status = 0;
        // Blocks until the child ends. A sleep that runs out after 30 seconds exits normally,
        // which gives false.
        const bool ended = ::waitpid(game, &status, 0) == game;
        // Once collected, the id may be given to another process, so TearDown must not signal it.
        game = -1;
        return ended && WIFSIGNALED(status);
    }

    fs::path root;
    fs::path marks;
    UpdaterScript script;
    pid_t game = -1;
};

TEST_F(UpdaterScriptTest, RunsTheCheckedFilesAndStartsTheProgramOnce) {
    EXPECT_EQ(Run(), 0);
    // The script doesn't wait for the program it starts, so its mark may come after Run has
    // returned.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(marks).find("started") != std::string::npos; }));
    EXPECT_TRUE(GameKilled());
    // Both updates ran in list order, each with -y, and the program started once, after them.
    EXPECT_EQ(ReadFile(marks), "one.run -y\ntwo.run -y\nstarted\n");
    EXPECT_FALSE(fs::exists(root / "Updates" / "one.run"));
    EXPECT_FALSE(fs::exists(root / "Updates" / "two.run"));
}

TEST_F(UpdaterScriptTest, AFileChangedOnDiskStopsItBeforeAnythingRuns) {
    // Only the second file is changed. That one.run doesn't run either shows that all files are
    // checked before the first is started.
    WriteScript(root / "Updates" / "two.run", "echo changed >> '" + marks.string() + "'\n");
    EXPECT_NE(Run(), 0);
    EXPECT_TRUE(GameKilled());
    // No mark at all: no update ran, and the program wasn't started again. The game had been ended
    // by then, and the files stay in place.
    EXPECT_FALSE(fs::exists(marks));
    EXPECT_NE(ReadFile(root / "Updater.log").find("two.run does not match its check"), std::string::npos);
    EXPECT_TRUE(fs::exists(root / "Updates" / "one.run"));
}

} // namespace
