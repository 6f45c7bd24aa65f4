// SPDX-License-Identifier: GPL-3.0-or-later
// aacwrap as the program runs it: the built executable as a child process, on a session bus of
// its own, with generated sound, its outputs checked by the real ffprobe and ffmpeg.
#include "platform/core/NotificationCenter.h"
#include "platform/core/Process.h"
#include "platform/core/Resources.h"
#include "aacwrap/AACSettingsFile.h"
#include "aacwrap/MP4Converter.h"
#include "fixtures/AacwrapFixtures.h"
#include "fixtures/MainLoop.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

using namespace snq;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kStart = "SNQ_ENCODING_START_NOTIFICATION";
constexpr const char* kProgress = "SNQ_ENCODING_PROGRESS_NOTIFICATION";
constexpr const char* kTerminated = "aacwrapTerminated";

// Every notification of aacwrap's three names seen on the bus, in order of arrival.
class Recorder {
  public:
    Recorder() {
        auto& center = NotificationCenter::shared();
        for (const char* name : {kStart, kProgress, kTerminated, "AacwrapTestReady"})
            ids_.push_back(
                center.observe(name, [this](const Notification& n) { seen.push_back(n); }));
        // Subscribing is asynchronous; once our own post comes back, the bus routes to us.
        center.post("AacwrapTestReady");
        test::runMainLoopUntil([this] { return count("AacwrapTestReady") > 0; });
        seen.clear();
    }
    ~Recorder() {
        for (auto id : ids_)
            NotificationCenter::shared().removeObserver(id);
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::size_t count(std::string_view name) const {
        return static_cast<std::size_t>(std::count_if(
            seen.begin(), seen.end(), [&](const Notification& n) { return n.name == name; }));
    }
    bool waitForTerminated() {
        return test::runMainLoopUntil([this] { return count(kTerminated) > 0; }, 10s);
    }

    std::vector<Notification> seen;

  private:
    std::vector<NotificationCenter::ObserverId> ids_;
};

fs::path aacwrap() {
    return resources::libexecDir() / "aacwrap";
}
fs::path standard(const std::string& name) {
    return resources::shareDir() / (name + ".dat");
}

struct AacwrapRun {
    Process::ExitStatus status;
    std::string out;
};

AacwrapRun runAacwrap(std::vector<std::string> args, const std::optional<std::string>& input = {},
                      const std::vector<std::pair<std::string, std::string>>& env = {}) {
    args.insert(args.begin(), aacwrap().string());
    Process p;
    Process::Options o;
    o.argv = args;
    o.env = env;
    o.in = input ? Process::Stdio::Pipe : Process::Stdio::Null;
    o.out = Process::Stdio::Pipe;
    std::string error;
    EXPECT_TRUE(p.start(o, &error)) << error;
    if (input) {
        p.writeAll(input->data(), input->size());
        p.closeStdin();
    }
    AacwrapRun r;
    r.out = p.readAll(Process::Stream::Out);
    r.status = p.wait();
    return r;
}

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class AacwrapTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(fs::exists(aacwrap())) << aacwrap();
        signal_ = new std::vector<float>(test::makeSignal(3.0));
    }
    static void TearDownTestSuite() {
        delete signal_;
        signal_ = nullptr;
    }
    fs::path aiff(const std::string& name = "Recording.aiff") {
        const fs::path file = dir_ / name;
        EXPECT_TRUE(test::writeAIFF(file, *signal_));
        return file;
    }

    static std::vector<float>* signal_;
    test::TempDir dir_;
    Recorder recorder_;
};
std::vector<float>* AacwrapTest::signal_ = nullptr;

} // namespace

// Every standard setting the AAC pane can choose, and the 3GPP one, gives AAC at 44,100 Hz with
// the channels asked for and a bit rate within 10% of the setting, in the container brand asked
// for. Only the temporary file's rename ever puts a file at the output path.
TEST_F(AacwrapTest, EveryStandardSettingGivesTheRequestedStream) {
    const fs::path input = aiff();
    struct Case {
        std::string settings;
        std::string type;
        bool bookmarkable;
        std::string brand;
    };
    std::vector<Case> cases;
    for (const int rate : AACSettingsFile::kStandardBitRates)
        for (const char* channels : {"Stereo", "Mono"})
            for (const char* quality : {"Better", "Best"})
                cases.push_back({std::to_string(rate) + "." + channels + "." + quality, "m4a",
                                 rate == 64, rate == 64 ? "M4B " : "M4A "});
    cases.push_back({"3gpp.standard", "3gpp", false, ""});
    cases.push_back({"3gpp.standard", "3gpp", true, ""}); // -b has no effect on 3GPP

    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings + (c.bookmarkable ? " -b" : ""));
        const fs::path output = dir_ / ("Recording." + c.type);
        std::vector<std::string> args{"-f", input,    "-s", standard(c.settings),
                                      "-u", "SNQ1-1", "-x", c.type};
        if (c.bookmarkable)
            args.push_back("-b");
        const AacwrapRun r = runAacwrap(args);
        ASSERT_TRUE(r.status.exited);
        ASSERT_EQ(r.status.code, 0);
        const auto settings = AACSettingsFile::read(standard(c.settings));
        ASSERT_TRUE(settings);
        const auto p = test::probe(output);
        ASSERT_TRUE(p) << output;
        EXPECT_EQ(p->codec, "aac");
        EXPECT_EQ(p->sampleRate, 44100);
        EXPECT_EQ(p->channels, settings->channels);
        EXPECT_NEAR(p->bitRate, settings->bitRate * 1000.0, settings->bitRate * 100.0);
        EXPECT_NEAR(p->duration, 3.0, 0.05);
        if (c.type == "m4a") {
            EXPECT_EQ(p->majorBrand, c.brand);
        } else {
            EXPECT_EQ(p->majorBrand.substr(0, 3), "3gp");
            EXPECT_EQ(p->compatibleBrands.find("M4"), std::string::npos);
        }
        auto expected = std::vector<std::string>{"Recording." + c.type, "Recording.aiff"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entries(dir_.path()), expected);
        fs::remove(output);
    }
}

// The job's notifications: START with the record, then only new even percentages above 0,
// increasing up to 100, then aacwrapTerminated with the GUID as object and no record.
TEST_F(AacwrapTest, PostsStartEvenProgressAndTerminatedOnTheBus) {
    const fs::path input = aiff();
    const AacwrapRun r = runAacwrap({"-f", input, "-s", standard("128.Stereo.Better"), "-u",
                                     "SNQ42-1700000000", "-x", "m4a", "-d"});
    ASSERT_EQ(r.status.code, 0);
    ASSERT_TRUE(recorder_.waitForTerminated());

    ASSERT_GE(recorder_.seen.size(), 3u);
    const auto& start = recorder_.seen.front();
    EXPECT_EQ(start.name, kStart);
    EXPECT_EQ(start.userInfo.find("GUID")->second, plist::Value("SNQ42-1700000000"));
    EXPECT_EQ(start.userInfo.find("OUTPUT")->second, plist::Value("Recording.m4a"));
    EXPECT_EQ(start.userInfo.count("PROGRESS"), 0u);

    std::int64_t last = 0;
    for (std::size_t i = 1; i + 1 < recorder_.seen.size(); ++i) {
        const auto& n = recorder_.seen[i];
        ASSERT_EQ(n.name, kProgress);
        EXPECT_EQ(n.userInfo.find("GUID")->second, plist::Value("SNQ42-1700000000"));
        const auto percent = n.userInfo.find("PROGRESS")->second.toInteger();
        ASSERT_TRUE(percent);
        EXPECT_GT(*percent, last);
        EXPECT_EQ(*percent % 2, 0) << *percent;
        last = *percent;
    }
    EXPECT_EQ(last, 100);
    EXPECT_GT(recorder_.count(kProgress), 10u);

    const auto& end = recorder_.seen.back();
    EXPECT_EQ(end.name, kTerminated);
    EXPECT_EQ(end.object, "SNQ42-1700000000");
    EXPECT_TRUE(end.userInfo.empty());
    // -d: the AIFF is gone after the successful export.
    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"Recording.m4a"});
}

// Without -u the export still works, through a temporary file of a fresh unique name, and the
// end is announced with no object.
TEST_F(AacwrapTest, ConvertsWithoutAGuid) {
    const fs::path input = aiff("Show 1.aiff");
    const AacwrapRun r = runAacwrap({"-x", "m4a", "-s", standard("96.Mono.Better"), "-f", input});
    ASSERT_EQ(r.status.code, 0);
    ASSERT_TRUE(recorder_.waitForTerminated());
    EXPECT_EQ(recorder_.seen.back().object, "");
    const auto guid = recorder_.seen.front().userInfo.find("GUID")->second.toString();
    ASSERT_TRUE(guid);
    EXPECT_GE(guid->size(), 32u);
    EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"Show 1.aiff", "Show 1.m4a"}));
    EXPECT_TRUE(test::probe(dir_ / "Show 1.m4a"));
}

// Arguments it refuses: nothing happens, exit status 0, no notification.
TEST_F(AacwrapTest, RefusedArgumentsDoNothing) {
    const fs::path input = aiff();
    const std::string settings = standard("128.Stereo.Better");
    const std::vector<std::vector<std::string>> cases{
        {"-f", input, "-s", settings, "-u", "G", "-x", "mp3"},
        {"-f", input, "-s", settings, "-u", "G"}, // no type
        {"-s", settings, "-u", "G", "-x", "m4a"}, // no input
        {"-f", input, "-u", "G", "-x", "m4a"},    // no settings
        {"-r", "-f", (dir_ / "live.m4a").string(), "-x", "m4a"},
    };
    for (const auto& args : cases) {
        const AacwrapRun r = runAacwrap(args, std::string(8000, '\0'));
        EXPECT_TRUE(r.status.exited);
        EXPECT_EQ(r.status.code, 0);
    }
    test::spinMainLoop(300ms);
    EXPECT_TRUE(recorder_.seen.empty());
    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"Recording.aiff"});

    // An unknown option is reported, and parsing goes on.
    const AacwrapRun r = runAacwrap({"-q", "-x", "mp3"});
    EXPECT_EQ(r.out, "no usage information yet\n");
    EXPECT_EQ(r.status.code, 0);
}

// Each bad input ends the export with -2 (254) and aacwrapTerminated, leaving the folder as it
// was: no output, no temporary file, the input kept even with -d.
TEST_F(AacwrapTest, BadInputsFailWithoutLeavingFiles) {
    const fs::path good = aiff();
    const fs::path wav = dir_ / "Wave.aiff"; // a WAV file under an AIFF name
    const auto made = Process::run({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                    "sine=d=1", "-f", "wav", wav.string()});
    ASSERT_TRUE(made && made->status.code == 0);
    {
        std::ofstream(dir_ / "Text.aiff") << "FORM but not really an AIFF file\n";
        std::ofstream(dir_ / "bad.dat") << "bitrate fast\nchannels 2\n";
        std::ofstream(dir_ / "empty.dat");
        std::ofstream(dir_ / "Short.aiff", std::ios::binary)
            .write("FORM\0\0\0\x04"
                   "AIFF",
                   12); // a header and nothing else
    }
    fs::copy_file(good, dir_ / "Named.m4a"); // an AIFF that already has the output's name
    // aacwrap reads the AIFF through /proc/<pid>/fd of this process: readable, but nothing can
    // be created beside it, whoever runs the test (root included).
    const int fd = ::open(good.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const fs::path unwritable = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);

    const std::string settings = standard("128.Stereo.Better");
    struct Case {
        const char* what;
        fs::path input;
        fs::path settings;
    };
    const Case cases[] = {
        {"missing input", dir_ / "Absent.aiff", settings},
        {"not AIFF", dir_ / "Text.aiff", settings},
        {"WAV data", wav, settings},
        {"no sound", dir_ / "Short.aiff", settings},
        {"missing settings", good, dir_ / "absent.dat"},
        {"malformed settings", good, dir_ / "bad.dat"},
        {"empty settings", good, dir_ / "empty.dat"},
        {"settings is a folder", good, dir_.path()},
        {"output folder not writable", unwritable, settings},
        {"input is its own output", dir_ / "Named.m4a", settings},
    };
    const auto before = entries(dir_.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder_.seen.clear();
        const AacwrapRun r =
            runAacwrap({"-f", c.input, "-s", c.settings, "-u", "SNQ7-99", "-x", "m4a", "-d"});
        EXPECT_TRUE(r.status.exited);
        EXPECT_EQ(r.status.code, 254);
        ASSERT_TRUE(recorder_.waitForTerminated());
        EXPECT_EQ(recorder_.seen.back().object, "SNQ7-99");
        EXPECT_EQ(recorder_.count(kProgress), 0u);
        EXPECT_EQ(entries(dir_.path()), before);
    }
    ::close(fd);
}

// A GUID that is not a plain file name still names the job, but cannot send the temporary file
// elsewhere.
TEST_F(AacwrapTest, AGuidWithSlashesStaysInTheOutputFolder) {
    const fs::path input = aiff();
    const AacwrapRun r = runAacwrap(
        {"-f", input, "-s", standard("64.Mono.Better"), "-u", "../../escaped", "-x", "3gpp"});
    EXPECT_EQ(r.status.code, 0);
    ASSERT_TRUE(recorder_.waitForTerminated());
    EXPECT_EQ(recorder_.seen.back().object, "../../escaped");
    EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"Recording.3gpp", "Recording.aiff"}));
    EXPECT_FALSE(fs::exists(dir_.path().parent_path().parent_path() / "escaped"));

    // Nor can a GUID that names an existing file (here the input) truncate it.
    fs::remove(dir_ / "Recording.3gpp");
    const auto size = fs::file_size(input);
    const AacwrapRun same = runAacwrap(
        {"-f", input, "-s", standard("64.Mono.Better"), "-u", "Recording.aiff", "-x", "m4a"});
    EXPECT_EQ(same.status.code, 0);
    EXPECT_EQ(fs::file_size(input), size);
    EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"Recording.aiff", "Recording.m4a"}));
    EXPECT_TRUE(test::probe(dir_ / "Recording.m4a"));
}

// A cancel (SIGTERM from the encoder pool) ends the export at once, without a notification,
// and without leaving the temporary file in the recordings folder.
TEST_F(AacwrapTest, CancelledExportLeavesNoTemporaryFile) {
    const fs::path input = dir_ / "Long.aiff";
    ASSERT_TRUE(test::writeAIFF(input, test::makeSignal(120.0)));
    Process p;
    Process::Options o;
    o.argv = {aacwrap().string(), "-f", input.string(), "-s", standard("128.Stereo.Best"), "-u",
              "SNQ5-5",           "-x", "m4a"};
    ASSERT_TRUE(p.start(o));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return recorder_.count(kStart) > 0; }));
    p.terminate();
    const auto status = p.wait();
    EXPECT_FALSE(status.exited);
    EXPECT_EQ(status.signal, SIGTERM);
    test::spinMainLoop(200ms);
    EXPECT_EQ(recorder_.count(kTerminated), 0u);
    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"Long.aiff"});
}

// Stream mode reads little-endian floats, big-endian ones with -e b, and big-endian 16-bit
// samples (what a live recording feeds it) with -i s16 -e b; either way the result sounds like
// what went in (a wrong byte order or sample size would turn it into noise of another level).
TEST_F(AacwrapTest, StreamModeEncodesStandardInputInEitherByteOrder) {
    const double level = test::rms(*signal_);
    const struct {
        const char* name;
        std::vector<std::string> options;
        std::string stream;
    } cases[] = {
        {"little", {}, test::floatStream(*signal_, false)},
        {"big", {"-e", "b"}, test::floatStream(*signal_, true)},
        {"int16", {"-i", "s16", "-e", "b"}, test::bigEndianInt16Stream(*signal_)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path output = dir_ / (std::string(c.name) + ".m4a");
        std::vector<std::string> args{"-r", "-f",  output, "-s", standard("128.Stereo.Best"),
                                      "-x", "m4a", "-b"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const AacwrapRun r = runAacwrap(args, c.stream);
        EXPECT_EQ(r.status.code, 0);
        const auto p = test::probe(output);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->codec, "aac");
        EXPECT_EQ(p->channels, 2);
        EXPECT_EQ(p->majorBrand, "M4B ");
        const auto decoded = test::decode(output);
        ASSERT_TRUE(decoded);
        EXPECT_NEAR(static_cast<double>(decoded->size()), static_cast<double>(signal_->size()),
                    44100 * 2 * 0.1);
        EXPECT_NEAR(test::rms(*decoded), level, level * 0.15);
    }
    test::spinMainLoop(100ms);
    EXPECT_TRUE(recorder_.seen.empty()); // stream mode posts nothing

    // Input that ends at once still leaves a well-formed (empty) file, and exit status 0.
    const fs::path empty = dir_ / "empty.m4a";
    const AacwrapRun r = runAacwrap(
        {"-r", "-f", empty, "-s", standard("128.Stereo.Better"), "-x", "m4a"}, std::string());
    EXPECT_EQ(r.status.code, 0);
    EXPECT_TRUE(test::decode(empty));
    // A settings file it cannot use ends stream mode at once; the output is not touched.
    const AacwrapRun bad =
        runAacwrap({"-r", "-f", dir_ / "never.m4a", "-s", dir_ / "absent.dat", "-x", "m4a"},
                   test::floatStream(*signal_, false));
    EXPECT_EQ(bad.status.code, 0);
    EXPECT_FALSE(fs::exists(dir_ / "never.m4a"));
}

// A live recording whose writer is killed keeps what was encoded up to about a second before.
TEST_F(AacwrapTest, StreamModeKilledMidwayLeavesAPlayableFile) {
    const fs::path output = dir_ / "live.m4a";
    Process p;
    Process::Options o;
    o.argv = {aacwrap().string(),
              "-f",
              output.string(),
              "-s",
              standard("128.Stereo.Better"),
              "-x",
              "m4a",
              "-r"};
    o.in = Process::Stdio::Pipe;
    ASSERT_TRUE(p.start(o));
    // Four seconds of sound, and the input left open as during a recording.
    const auto sound = test::floatStream(test::makeSignal(4.0), false);
    ASSERT_TRUE(p.writeAll(sound.data(), sound.size()));
    // Wait until aacwrap has written the fragments of the first three seconds.
    double decoded = 0;
    test::runMainLoopUntil(
        [&] {
            const auto probe = test::decode(output);
            decoded = probe ? static_cast<double>(probe->size()) / (2 * 44100) : 0;
            return decoded >= 2.9;
        },
        10s);
    ::kill(p.pid(), SIGKILL);
    const auto status = p.wait();
    EXPECT_EQ(status.signal, SIGKILL);

    const auto after = test::decode(output);
    ASSERT_TRUE(after) << "the killed recording must stay decodable";
    const double seconds = static_cast<double>(after->size()) / (2 * 44100);
    EXPECT_GE(seconds, 2.9);
    EXPECT_LE(seconds, 4.1);
    const auto probe = test::probe(output);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->codec, "aac");
}

// Configure mode writes the custom file only when the dialog is accepted; a cancelled dialog, or
// a custom file it cannot read, leaves things as they were.
TEST_F(AacwrapTest, ConfigureModeWritesTheCustomFileOnlyWhenAccepted) {
    const fs::path data = dir_ / "data";
    const std::vector<std::pair<std::string, std::string>> accept{
        {"XDG_DATA_HOME", data.string()}, {"SNQ_AACWRAP_CONFIGURE_ACCEPT", "1"}};
    const std::vector<std::pair<std::string, std::string>> cancel{
        {"XDG_DATA_HOME", data.string()}, {"SNQ_AACWRAP_CONFIGURE_ACCEPT", "0"}};
    const fs::path m4a = data / "sonquill" / "m4a.custom.dat";
    const fs::path gpp = data / "sonquill" / "3gpp.custom.dat";

    // Cancelled: nothing is created.
    EXPECT_EQ(runAacwrap({"-c", "-x", "m4a"}, {}, cancel).status.code, 0);
    EXPECT_FALSE(fs::exists(m4a));

    // Accepted as shown: the defaults, in a folder made for them.
    EXPECT_EQ(runAacwrap({"-c", "-x", "m4a"}, {}, accept).status.code, 0);
    EXPECT_EQ(AACSettingsFile::read(m4a), AACSettings{});
    EXPECT_EQ(runAacwrap({"-c", "-x", "3gpp"}, {}, accept).status.code, 0);
    EXPECT_EQ(AACSettingsFile::read(gpp), AACSettingsFile::standard3GPP());

    // An existing file is shown and kept on accept, untouched on cancel.
    const AACSettings custom{96, 1, AACSettings::Quality::Best, 32000};
    ASSERT_TRUE(AACSettingsFile::writeAtomically(m4a, custom));
    EXPECT_EQ(runAacwrap({"-c", "-x", "m4a"}, {}, accept).status.code, 0);
    EXPECT_EQ(AACSettingsFile::read(m4a), custom);
    const auto stamp = fs::last_write_time(m4a);
    EXPECT_EQ(runAacwrap({"-c", "-x", "m4a"}, {}, cancel).status.code, 0);
    EXPECT_EQ(fs::last_write_time(m4a), stamp);

    // A custom file that cannot be read shows nothing and is left alone.
    std::ofstream(m4a, std::ios::trunc) << "not settings\n";
    EXPECT_EQ(runAacwrap({"-c", "-x", "m4a"}, {}, accept).status.code, 0);
    std::ifstream in(m4a);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not settings\n");

    // Configure mode needs a valid type, like the others.
    EXPECT_EQ(runAacwrap({"-c", "-x", "mp3"}, {}, accept).status.code, 0);
    EXPECT_FALSE(fs::exists(data / "sonquill" / "mp3.custom.dat"));
    test::spinMainLoop(100ms);
    EXPECT_TRUE(recorder_.seen.empty());
}

// The progress procedure itself: only new even percentages above 0 are posted.
TEST(MP4ConverterProgress, PostsOnlyNewEvenPercentages) {
    MP4Converter converter;
    std::vector<std::pair<std::string, std::int64_t>> posted;
    converter.setPoster([&](std::string_view name, const plist::Dict& info) {
        const auto it = info.find("PROGRESS");
        posted.emplace_back(std::string(name),
                            it == info.end() ? -1 : it->second.toInteger().value_or(-2));
    });
    plist::Dict record{{"GUID", plist::Value("G")}, {"OUTPUT", plist::Value("a.m4a")}};
    EXPECT_EQ(converter.progressCallbackMovie(MP4Converter::movieProgressOpen, 0, 0, record), 0);
    const auto fraction = [](double f) { return static_cast<MP4Converter::Fixed>(f * 65536); };
    for (const double f :
         {0.0, 0.005, 0.01, 0.0199, 0.02, 0.03, 0.04, 0.045, 0.05, 0.04, 0.5, 0.51, 1.0, 1.0})
        EXPECT_EQ(converter.progressCallbackMovie(MP4Converter::movieProgressUpdatePercent, 0,
                                                  fraction(f), record),
                  0);
    converter.progressCallbackMovie(MP4Converter::movieProgressClose, 0, fraction(1.0), record);
    const std::vector<std::pair<std::string, std::int64_t>> expected{
        {kStart, -1}, {kProgress, 2}, {kProgress, 4}, {kProgress, 50}, {kProgress, 100}};
    EXPECT_EQ(posted, expected);
}
