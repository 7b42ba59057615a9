// The real QKStart on fresh members: boxes, log, registry, started
// programs, device transcript and exit status for each way it is run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <thread>

#include "platform/windows/window.h"
#include "start_member.h"

namespace {

using namespace starttest;
using qk::DWORD;
using qk::UINT;

// qksession looks up a running program by window class, and the tests close, end or find QKStart
// under this name. It has to equal the class QKStart registers, or each such tool run gives the
// wrong exit code.
constexpr const char* kStartClass = "QKSTARTUP-e362a9b0-09fb-11d1-95fe-00a0c90311bf";
// Closing this window ends the connection manager during the safe period, which is one of the ways
// that period can finish.
constexpr const char* kVuroruClass = "QKVURORU_WIND_CLASS-315a59c0-8b25-11d0-89f3-444553540000";
// Windows 9x starts the programs listed under this key at boot. The tests read its QKStart value
// to learn whether autostart was set up.
constexpr const char* kRunServices = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
// StartMember fills ProgramLocation under this key with a usable folder, and one test overwrites
// or deletes it. The same path is spelled out again in that test's expected log line, so change
// both together.
constexpr const char* kEngineConfig = "Software\\Varko\\Pelmor\\Configuration\\Engine";
constexpr const char* kCaption = "Pelmor98 System Start";
constexpr const char* kUsageStart = "QKStart starts the Pelmor98 software.\r\n\r\nStart options are:\r\n";
// The tests that compare a whole log expect exactly this first line, so a new build identity in
// QKStart has to be repeated here.
constexpr const char* kBuildLine = "$ID;98052000;Build;release;QKStart.exe;5/20/98 0:46";

const std::vector<std::string> kLoadSteps = {"Loading", "Dynamic load", "static load", "Starting",
                                             "Image file", "process started", "Process creation", "Load complete"};

// The line holds pid=N because Programs() has already replaced the real number; a literal pid
// would never match.
std::string VuroruStarted() { return "start QKvuroru.exe pid=N folder=C:\\WINDOWS\\SYSTEM args="; }

// An unknown option brings up the usage box when it stands alone, yet is passed over after -auto,
// which still starts the software. The box type separates help that was asked for (0x40) from an
// option that was rejected (0x30). The mixed-case row shows that letter case does not matter.
TEST(QKStartCommandLine, UsageAndUnknownOptions) {
  struct Case {
    const char* arguments;
    bool usage;
    UINT type;
    bool starts;
  };
  const Case cases[] = {
      {"-x", true, 0x00000030, false},
      {"-auto -x", false, 0, true},
      {"-help", true, 0x00000040, false},
      {"/? -enable", true, 0x00000040, false},  // the rest of the line is not read
      {"-HeLp", true, 0x00000040, false},
      {"-autostartx", true, 0x00000030, false},  // longer than any name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    StartMember m;
    EXPECT_EQ(m.Run(c.arguments), 0);
    auto boxes = m.Boxes();
    if (c.usage) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].caption, kCaption);
      EXPECT_EQ(boxes[0].type, c.type);
      // Searching backwards from position 0 can match only at position 0, so this is a starts-with
      // test. The same idiom is used for the other long texts and for the open lines below.
      EXPECT_EQ(boxes[0].text.rfind(kUsageStart, 0), 0u);
      EXPECT_NE(boxes[0].text.find("<name>  (loads VXD named <name> only)\r\n\r\n"), std::string::npos);
      // The comparison is with the complete log: showing the usage opens the file and writes the
      // build line and an empty line, and not even a closing line follows.
      EXPECT_EQ(m.Log(), (std::vector<std::string>{kBuildLine, ""}));
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    EXPECT_EQ(Contains(m.Log(), "Load complete, no errors"), c.starts);
    EXPECT_EQ(m.Programs().empty(), !c.starts);
    // This is what proves that -enable in "/? -enable" was not carried out, since that command
    // would have written the entry.
    EXPECT_FALSE(m.String(kRunServices, "QKStart"));
  }
}

// Each row begins with Disabled=7 and LoadInProgress=3, so the result tells a value that was left
// alone from one that was removed or rewritten. Enabling removes both values; disabling writes
// Disabled=1 and keeps the count of 3. "-enable -disable" ends disabled with no count, which shows
// that both commands ran, in that order.
TEST(QKStartCommandLine, AutostartCommands) {
  enum Expect { Enabled, Disabled, Unchanged };
  struct Case {
    const char* arguments;
    const char* answer;
    Expect expect;
    std::optional<DWORD> inProgress;  // LoadInProgress after
  };
  const Case cases[] = {
      {"-enable -disable", nullptr, Disabled, std::nullopt},
      {"-enable", nullptr, Enabled, std::nullopt},
      {"/ENA", nullptr, Enabled, std::nullopt},
      {"-disable", nullptr, Disabled, 3u},
      {"-s", "yes", Enabled, std::nullopt},
      {"-s", "no", Disabled, 3u},
      {"-s", "cancel", Unchanged, 3u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.arguments) + " " + (c.answer ? c.answer : ""));
    StartMember m;
    // Disabling writes 1, so a seed of 7 is needed to see that "cancel" did not touch the value; a
    // seed of 1 would look the same either way.
    m.SetLoader("Disabled", 7);
    m.SetLoader("LoadInProgress", 3);
    if (c.answer) m.Answer(c.answer);
    EXPECT_EQ(m.Run(c.arguments), 0);
    auto boxes = m.Boxes();
    if (c.answer) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].caption, kCaption);
      EXPECT_EQ(boxes[0].type, 0x00000023u);
      EXPECT_EQ(boxes[0].text, "Do you want Pelmor98 to start \r\nwhenever the system is booted? \r\n\r\n");
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    // The entry is absent on a fresh member, so finding it means that this run wrote it.
    auto entry = m.String(kRunServices, "QKStart");
    switch (c.expect) {
      case Enabled:
        EXPECT_EQ(entry, "C:\\Pelmor\\QKStart.exe -auto");
        EXPECT_FALSE(m.Loader("Disabled"));
        break;
      // Disabling also writes the autostart entry and leaves it in place. The Disabled value is
      // what makes a later -auto run stop early.
      case Disabled:
        EXPECT_EQ(entry, "C:\\Pelmor\\QKStart.exe -auto");
        EXPECT_EQ(m.Loader("Disabled"), 1u);
        break;
      case Unchanged:
        EXPECT_FALSE(entry);
        EXPECT_EQ(m.Loader("Disabled"), 7u);
        break;
    }
    // An empty optional stands for a value that is gone, which is not the same as a count of 0.
    EXPECT_EQ(m.Loader("LoadInProgress"), c.inProgress);
    EXPECT_TRUE(m.Programs().empty()) << "a one-shot command starts nothing";
  }
}

// A bare name on the command line loads that one driver and starts no programs. The name is put in
// upper case, so myvxd becomes MYVXD in the log, the device path and the transcript. A driver key
// under Services\VxD means a static load: the log says so and no device is opened.
TEST(QKStartCommandLine, NamedDrivers) {
  struct Case {
    const char* arguments;
    bool staticKey;
    const char* logLine;     // nullptr: none expected
    const char* transcript;  // an open line
    const char* boxText;
  };
  // ABCDEFGHI has nine letters, one over the limit, so it is refused before any Loading line or
  // open. The nosuch row has no device state written for it and fails with error 2, in the log as
  // well as in the transcript.
  const Case cases[] = {
      {"myvxd", false, "Dynamic load of MYVXD succeeded", "open MYVXD.VXD handle=", nullptr},
      {"myvxd", true, "MYVXD configured for static load", nullptr, nullptr},
      {"ABCDEFGHI", false, nullptr, nullptr, "A VXD name can be no longer than eight characters \r\n\r\n"},
      {"nosuch", false, "Dynamic load of NOSUCH failed (error 2)", "open NOSUCH.VXD failed error=2",
       "Unable to load VXD \\\\.\\NOSUCH.VXD \r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.arguments) + (c.staticKey ? " static" : ""));
    StartMember m;
    // The state is written for each row but matters only to the myvxd ones.
    m.DeviceState("MYVXD", "Present=1");
    if (c.staticKey) m.AddKey("System\\CurrentControlSet\\Services\\VxD\\MYVXD");
    EXPECT_EQ(m.Run(c.arguments), 0);
    auto log = m.Log();
    if (c.logLine) {
      // The first letter of the argument picks the expected name, so a new row that is logged must
      // either be one of these two drivers or extend this choice.
      EXPECT_TRUE(Contains(log, std::string("Loading ") + (c.arguments[0] == 'm' ? "MYVXD from \\\\.\\MYVXD.VXD"
                                                                                    : "NOSUCH from \\\\.\\NOSUCH.VXD")));
      EXPECT_TRUE(Contains(log, c.logLine));
    } else {
      EXPECT_FALSE(Contains(log, "Loading"));
    }
    auto transcript = m.Transcript();
    if (c.transcript) {
      EXPECT_TRUE(Contains(transcript, c.transcript));
    } else {
      EXPECT_FALSE(Contains(transcript, "open "));
    }
    auto boxes = m.Boxes();
    if (c.boxText) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].caption, kCaption);
      EXPECT_EQ(boxes[0].type, 0x00000030u);
      EXPECT_EQ(boxes[0].text, c.boxText);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    EXPECT_TRUE(m.Programs().empty());
  }
}

// LoadInProgress counts starts that have not yet been declared safe. It goes up by one before the
// load and is removed once the system is declared safe, so a value found at the next start means
// that the previous one did not get that far. The question comes when the count has reached
// FailedLoadLimit: 1 against a limit of 1 asks, while 0 against 1 and 1 against 3 do not.
TEST(QKStartAutomatic, CrashCounterAndTheQuestion) {
  struct Case {
    const char* name;
    DWORD inProgress, limit;
    const char* answer;
    bool loads;
    std::optional<DWORD> during;  // LoadInProgress while the safe period runs
    std::optional<DWORD> after;
    const char* userLine;
  };
  // In "retry allowed" the count is 1 on entry, is 2 while the safe period runs, and is gone at
  // the end. In "retry declined" nothing is written, so the 1 remains and the next start would ask
  // again.
  const Case cases[] = {
      {"first start", 0, 1, nullptr, true, 1u, std::nullopt, nullptr},
      {"retry allowed", 1, 1, "yes", true, 2u, std::nullopt, "User response: proceed with load"},
      {"retry declined", 1, 1, "no", false, std::nullopt, 1u, "User response: skip start"},
      {"limit above the count", 1, 3, nullptr, true, 2u, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartMember m;
    m.SetLoader("LoadInProgress", c.inProgress);
    m.SetLoader("FailedLoadLimit", c.limit);
    // A period this long cannot run out while the test looks at the count, so the ending has to
    // come from the tool call below.
    m.SetLoader("SafeTime", 86400000);
    if (c.answer) m.Answer(c.answer);
    auto p = m.Launch("-auto");
    if (c.loads) {
      // Launch returns at once, and the count can be read reliably only after this line: by then
      // it has been raised and is not yet removed.
      ASSERT_TRUE(m.WaitForLog("Start safety determination process..."));
      EXPECT_EQ(m.Loader("LoadInProgress"), c.during);
      // The connection manager ending ends the safe period.
      EXPECT_EQ(m.RunTool(std::string("qksession close ") + kVuroruClass), 0);
    }
    EXPECT_EQ(m.Wait(p), 0);
    EXPECT_EQ(m.Loader("LoadInProgress"), c.after);
    auto boxes = m.Boxes();
    if (c.answer) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].caption, "Pelmor98 Start Safety Check");
      EXPECT_EQ(boxes[0].type, 0x00010014u);
      EXPECT_EQ(boxes[0].text.rfind("A previous attempt to start Pelmor98 resulted in a \r\nsystem failure.", 0), 0u);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    auto log = m.Log();
    if (c.userLine) {
      EXPECT_TRUE(Contains(log, c.userLine));
    }
    EXPECT_EQ(Contains(log, "Loading QKUSO"), c.loads);
    EXPECT_EQ(m.Programs().empty(), !c.loads);
    if (!c.loads) {
      // The raw text is searched because this message contains its own line break, and Log() would
      // hand it over as two entries. The second line has no date, just indentation.
      EXPECT_NE(m.LogRaw().find("  Safety check failed, Pelmor load and safe mode\r\n"
                                "                     determination is skipped.\r\n"),
                std::string::npos);
      EXPECT_FALSE(Contains(m.Transcript(), "open "));
    } else {
      // Matching respects letter case: "Vuroru" picks the line about the service but not those
      // naming QKvuroru.exe, so the load steps stay out of the list.
      EXPECT_EQ(Only(log, {"safety", "Safe time", "Vuroru", "Declare"}),
                (std::vector<std::string>{
                    "Start safety determination process...",
                    "The Vuroru service has unexpectedly terminated; assuming system is safe.",
                    "The safety determination process ended.", "Declare the system safe"}));
    }
  }
}

// The Disabled value is looked at before the crash count, so the 5 stays as it is and no question
// appears, although a count that high would otherwise be expected to bring one. The run still ends
// with status 0 and closes its log in the normal way.
TEST(QKStartAutomatic, DisabledAutostartDoesNothing) {
  StartMember m;
  m.SetLoader("Disabled", 1);
  m.SetLoader("LoadInProgress", 5);
  EXPECT_EQ(m.Run("-auto"), 0);
  EXPECT_EQ(m.Log(), (std::vector<std::string>{kBuildLine, "", "Autostart is disabled",
                                               "Run \"QKStart -enable\" to reenable autostart",
                                               "StartUp service terminated successfully", "Log file closed."}));
  EXPECT_EQ(m.Loader("LoadInProgress"), 5u);
  EXPECT_TRUE(m.Programs().empty());
  EXPECT_TRUE(m.Boxes().empty());
}

// The order is part of the contract: QKUSO, QKengine, the QKvuroru program, QKFS, QKFSIFS and then
// QKDHCP. StartMember sets SafeTime to 0, so the safe period expires without outside help and Run
// returns by itself.
TEST(QKStartAutomatic, AFullStartLogsEveryStepInOrder) {
  StartMember m;
  EXPECT_EQ(m.Run("-auto"), 0);
  EXPECT_EQ(m.Log(), (std::vector<std::string>{
                         kBuildLine,
                         "",
                         "Loading QKUSO from \\\\.\\QKUSO.VXD",
                         "Dynamic load of QKUSO succeeded",
                         "Loading QKengine from \\\\.\\QKengine.VXD",
                         "Dynamic load of QKengine succeeded",
                         "Starting QKvuroru.exe",
                         "Image file is C:\\Pelmor\\Bin\\QKvuroru.exe",
                         "QKvuroru.exe process started",
                         "Loading QKFS from \\\\.\\QKFS.VXD",
                         "Dynamic load of QKFS succeeded",
                         "Loading QKFSIFS from \\\\.\\QKFSIFS.VXD",
                         "Dynamic load of QKFSIFS succeeded",
                         "Starting QKDHCP.exe",
                         "Image file is C:\\Pelmor\\Bin\\QKDHCP.exe",
                         "QKDHCP.exe process started",
                         "Load complete, no errors",
                         "The Pelmor services were loaded successfully",
                         "Start safety determination process...",
                         "Safe time period expired, the system is safe.",
                         "The safety determination process ended.",
                         "Declare the system safe",
                         "StartUp service terminated successfully",
                         "Log file closed.",
                     }));
  // QKStart does not wait for QKDHCP to finish, so the program's last line may come after QKStart
  // has ended. Reading programs.log without this wait would make the checks below depend on
  // timing.
  ASSERT_TRUE(m.WaitForProgram("end QKDHCP.exe"));
  auto programs = m.Programs();
  EXPECT_TRUE(Contains(programs, VuroruStarted()));
  EXPECT_TRUE(Contains(programs, "start QKDHCP.exe pid=N folder=C:\\WINDOWS\\SYSTEM args="));
  EXPECT_TRUE(Contains(programs, "end QKDHCP.exe pid=N code=0"));
  // The transcript shows the order in which devices were really opened, independently of what the
  // log claims. Names are in upper case here, so the log's QKengine appears as QKENGINE.VXD.
  auto opens = Only(m.Transcript(), {"open "});
  ASSERT_EQ(opens.size(), 4u);
  EXPECT_EQ(opens[0].rfind("open QKUSO.VXD handle=", 0), 0u);
  EXPECT_EQ(opens[1].rfind("open QKENGINE.VXD handle=", 0), 0u);
  EXPECT_EQ(opens[2].rfind("open QKFS.VXD handle=", 0), 0u);
  EXPECT_EQ(opens[3].rfind("open QKFSIFS.VXD handle=", 0), 0u);
  // The log of the run before is kept as the .old file.
  std::string first = m.LogRaw();
  EXPECT_EQ(m.Run("-x"), 0);
  std::ifstream old(m.Host("drives/C/Pelmor/TraceFiles/QKStart.log.old"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), first);
}

// A failure of QKUSO, QKFS or QKFSIFS is counted and the load goes on; a failure of QKengine or a
// missing QKvuroru.exe ends it. QKFSIFS is not tried once QKFS has failed, so that row reports 1
// error and not 2, and "QKUSO and QKFS" reports 2 and not 3.
TEST(QKStartAutomatic, LoadFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> failing;  // drivers with LoadError=31
    bool vuroruAbsent;
    const char* outcome;  // the line that ends the load, or the failure's line
    bool fatal;
  };
  const Case cases[] = {
      {"QKUSO", {"QKUSO"}, false, "Load complete, 1 error", false},
      {"QKFS", {"QKFS"}, false, "Load complete, 1 error", false},
      {"QKUSO and QKFS", {"QKUSO", "QKFS"}, false, "Load complete, 2 errors", false},
      {"QKFSIFS", {"QKFSIFS"}, false, "Load complete, 1 error", false},
      {"QKengine", {"QKengine"}, false, "Dynamic load of QKengine failed (error 31)", true},
      {"QKvuroru absent", {}, true, "Process creation failed (error 2)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartMember m;
    for (const auto& d : c.failing) m.DeviceState(d, "LoadError=31");
    if (c.vuroruAbsent) m.MarkAbsent("QKvuroru.exe");
    EXPECT_EQ(m.Run("-auto"), 0);
    auto log = m.Log();
    EXPECT_TRUE(Contains(log, c.outcome));
    for (const auto& d : c.failing)
      EXPECT_TRUE(Contains(log, "Dynamic load of " + d + " failed (error 31)"));
    bool qkfsFails = std::find(c.failing.begin(), c.failing.end(), "QKFS") != c.failing.end();
    // Both fatal failures come before the file system drivers in the load order, so QKFSIFS is not
    // reached in those rows either.
    EXPECT_EQ(Contains(log, "Loading QKFSIFS"), !qkfsFails && !c.fatal);
    auto boxes = m.Boxes();
    if (c.fatal) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].caption, kCaption);
      EXPECT_EQ(boxes[0].type, 0x00010010u);
      EXPECT_EQ(boxes[0].text,
                "Pelmor98 startup failed. \r\n\r\nSee the log file for more details:\r\n"
                "C:\\Pelmor\\TraceFiles\\QKStart.log\r\n\r\n");
      EXPECT_FALSE(Contains(log, "Load complete"));
      EXPECT_FALSE(Contains(log, "Starting QKDHCP.exe"));
      // A fatal failure still declares the system safe and closes the log, but the line about
      // terminating successfully must be missing. "terminated" is among the search texts so that
      // its appearance would break the comparison.
      EXPECT_EQ(Only(log, {"Declare", "closed", "terminated"}),
                (std::vector<std::string>{"Declare the system safe", "Log file closed."}));
      // A start that failed in an orderly way does not count as a crash: the count is removed, and
      // the next boot does not ask about it.
      EXPECT_FALSE(m.Loader("LoadInProgress"));
      EXPECT_TRUE(m.Programs().empty()) << "no program started";
    } else {
      EXPECT_TRUE(boxes.empty());
      // QKDHCP being started is the proof that the load went on to its last step after the error.
      // Its line is written in its own time, hence the wait.
      EXPECT_TRUE(m.WaitForProgram("start QKDHCP.exe"));
    }
  }
}

// A location that already ends in a slash or a backslash gets no second separator, and the log
// shows the path exactly as it was joined. A missing or overlong location is fatal: no program
// starts and one box appears.
TEST(QKStartAutomatic, ProgramLocation) {
  struct Case {
    std::optional<std::string> location;
    const char* line;
  };
  // This folder has 253 characters. A separator and QKvuroru.exe add 13, which makes 266, beyond
  // the 260 of Windows' MAX_PATH.
  const std::string tooLong = "C:\\" + std::string(250, 'p');
  const Case cases[] = {
      {"C:\\Pelmor\\Bin/", "Image file is C:\\Pelmor\\Bin/QKvuroru.exe"},
      {"C:\\Pelmor\\Bin\\", "Image file is C:\\Pelmor\\Bin\\QKvuroru.exe"},
      {std::nullopt,
       "Can't read value \"ProgramLocation\" under key \"Software\\Varko\\Pelmor\\Configuration\\Engine\""},
      {tooLong, "File name too long: C:\\ppp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    StartMember m;
    if (c.location) {
      m.SetString(kEngineConfig, "ProgramLocation", c.location->c_str());
    } else {
      m.DeleteValue(kEngineConfig, "ProgramLocation");
    }
    EXPECT_EQ(m.Run("-auto"), 0);
    EXPECT_TRUE(Contains(m.Log(), c.line));
    // The expected line itself decides the outcome: a row that names an image file must start
    // programs, and any other row must fail with a box.
    bool starts = std::string(c.line).rfind("Image file", 0) == 0;
    EXPECT_EQ(m.Programs().empty(), !starts);
    EXPECT_EQ(m.Boxes().size(), starts ? 0u : 1u);
  }
}

// However the wait ends, the closing steps are the same: the process is reported as ended, the
// system is declared safe and the count is removed. Only the reason line differs, plus an extra
// line when the session ends.
TEST(QKStartSafePeriod, HowTheWaitEnds) {
  enum class Ender { None, VuroruTimer, Close, End, EndLogoff };
  struct Case {
    const char* name;
    DWORD safeTime;
    Ender ender;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"SafeTime 0", 0, Ender::None,
       {"Start safety determination process...", "Safe time period expired, the system is safe.",
        "The safety determination process ended.", "Declare the system safe"}},
      {"SafeTime 2000", 2000, Ender::None,
       {"Start safety determination process...", "Safe time period expired, the system is safe.",
        "The safety determination process ended.", "Declare the system safe"}},
      {"QKvuroru ends by itself", 86400000, Ender::VuroruTimer,
       {"Start safety determination process...",
        "The Vuroru service has unexpectedly terminated; assuming system is safe.",
        "The safety determination process ended.", "Declare the system safe"}},
      {"qksession end", 86400000, Ender::End,
       {"Start safety determination process...", "Service was signaled to stop; exit detection process",
        "The safety determination process ended.", "System is shuting down.", "Declare the system safe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartMember m;
    m.SetLoader("SafeTime", c.safeTime);
    // The program state has to be in place before the launch. Exit code 4 reappears in
    // programs.log below, which shows that QKvuroru ended by itself and was not stopped by the
    // test.
    if (c.ender == Ender::VuroruTimer) m.ProgramState("QKvuroru", "ExitAfterMs=3000\nExitCode=4");
    auto p = m.Launch("-auto");
    if (c.ender == Ender::End) {
      ASSERT_TRUE(m.WaitForLog("Start safety determination process..."));
      EXPECT_EQ(m.RunTool(std::string("qksession end --class ") + kStartClass), 0);
      // The answer came only once the body had ended.
      EXPECT_TRUE(Contains(m.Log(), "Declare the system safe"));
    }
    EXPECT_EQ(m.Wait(p), 0);
    EXPECT_EQ(Only(m.Log(), {"safety", "Safe time", "Vuroru", "signaled", "shuting", "Declare"}), c.lines);
    EXPECT_FALSE(m.Loader("LoadInProgress"));
    if (c.ender == Ender::VuroruTimer) {
      EXPECT_TRUE(Contains(m.Programs(), "end QKvuroru.exe pid=N code=4"));
    }
  }
}

// The first message carries the log-off bit in lparam and the second says with wparam 0 that the
// session is not ending after all. Neither may stop the wait, since the services are meant to
// outlive a log-off.
TEST(QKStartSafePeriod, LogOffAndSessionThatGoesOnStopNothing) {
  StartMember m;
  m.SetLoader("SafeTime", 86400000);
  auto p = m.Launch("-auto");
  ASSERT_TRUE(m.WaitForLog("Start safety determination process..."));
  EXPECT_EQ(m.RunTool(std::string("qksession end --class ") + kStartClass + " --lparam 0x80000000"), 0);
  EXPECT_EQ(m.RunTool(std::string("qksession end --class ") + kStartClass + " --wparam 0"), 0);
  // Exit status 0 means that the window was found. The same call gives 1 at the end of the test,
  // when QKStart has gone.
  EXPECT_EQ(m.RunTool(std::string("qksession find ") + kStartClass), 0);
  EXPECT_FALSE(p->HasEnded());
  EXPECT_FALSE(Contains(m.Log(), "signaled"));
  // SIGTERM stops it as WM_CLOSE does.
  ::kill(static_cast<pid_t>(p->Id()), SIGTERM);
  EXPECT_EQ(m.Wait(p), 0);
  EXPECT_TRUE(Contains(m.Log(), "Service was signaled to stop; exit detection process"));
  EXPECT_EQ(m.RunTool(std::string("qksession find ") + kStartClass), 1);
}

// The first instance has to be in its safe period before the second is run, or the two would race.
// The second shows its box and ends with status 0, while the first goes on undisturbed.
TEST(QKStartSafePeriod, ASecondInstanceIsTurnedAway) {
  StartMember m;
  m.SetLoader("SafeTime", 86400000);
  auto first = m.Launch("-auto");
  ASSERT_TRUE(m.WaitForLog("Start safety determination process..."));
  EXPECT_EQ(m.Run("-auto"), 0);
  auto boxes = m.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, kCaption);
  EXPECT_EQ(boxes[0].type, 0x00010030u);
  EXPECT_EQ(boxes[0].text, "QKStart is already running.");
  EXPECT_FALSE(first->HasEnded());
  EXPECT_EQ(m.RunTool(std::string("qksession close ") + kStartClass), 0);
  EXPECT_EQ(m.Wait(first), 0);
  // One start line in total shows that the second run was turned away before it loaded anything.
  EXPECT_EQ(Only(m.Programs(), {"start QKvuroru"}).size(), 1u);
}

// The batch file gets -auto or -noauto first, then the SoftICE folder, or -noice when there is
// none. A folder containing & or a double quote is replaced by -noice. Others are passed on as
// they stand and split at blanks, so "x;touch y" arrives as the two words "x;touch" and "y".
TEST(QKStartBatch, CommandLineOfTheBatchFile) {
  struct Case {
    const char* arguments;
    std::optional<std::string> installDir;
    std::vector<std::string> received;
  };
  const Case cases[] = {
      {"-sy", std::nullopt, {"-noauto", "-noice"}},
      {"-auto", "C:\\SICE", {"-auto", "C:\\SICE"}},
      {"-auto", "C:\\A&B", {"-auto", "-noice"}},
      {"-auto", "C:\\A\"B", {"-auto", "-noice"}},
      {"-auto", "x;touch y", {"-auto", "x;touch", "y"}},
      {"-auto -sy", "$(touch y)", {"-auto", "$(touch", "y)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.arguments) + " " + c.installDir.value_or("-"));
    StartMember m;
    if (c.installDir) m.SetString("SOFTWARE\\Nu-Mega\\SoftICE", "InstallDir", c.installDir->c_str());
    // The script writes one argument per line, which shows where the words were split. Its exit
    // status of 3 must turn up in the log but does not change QKStart's own status of 0.
    m.WriteBatch("for a in \"$@\"; do echo \"$a\"; done > \"$QK_MACHINE/batch-args.txt\"\nexit 3");
    EXPECT_EQ(m.Run(c.arguments), 0);
    std::ifstream in(m.Host("batch-args.txt"));
    std::vector<std::string> received;
    for (std::string line; std::getline(in, line);) received.push_back(line);
    EXPECT_EQ(received, c.received);
    auto log = m.Log();
    std::string command = "\"C:\\Pelmor\\QKload.bat\"";
    // The logged command is rebuilt from the expected words joined by single blanks. That works
    // because none of the folders used has two blanks in a row.
    for (const auto& word : c.received) command += " " + word;
    EXPECT_EQ(Only(log, {"QKload.bat", "Batch command"}),
              (std::vector<std::string>{command, "Batch command returned 3"}));
    // A shell that acted on the text would run touch and leave a file named y. Both the member's
    // drive C and its root folder are checked for it.
    EXPECT_FALSE(std::filesystem::exists(m.Host("drives/C/y")));
    EXPECT_FALSE(std::filesystem::exists(m.Host("y")));
  }
}

// Without a batch file the run says nothing about it in the log. With -nobat the file exists but
// is not run, and the file named ran would give it away.
TEST(QKStartBatch, NoBatchFileOrNoBatchFlag) {
  for (const char* arguments : {"-auto", "-auto -nobat", "-sy"}) {
    SCOPED_TRACE(arguments);
    StartMember m;
    if (std::string(arguments) == "-auto -nobat") m.WriteBatch("touch \"$QK_MACHINE/ran\"");
    EXPECT_EQ(m.Run(arguments), 0);
    EXPECT_FALSE(Contains(m.Log(), "QKload"));
    EXPECT_FALSE(Contains(m.Log(), "Batch command"));
    EXPECT_FALSE(std::filesystem::exists(m.Host("ran")));
  }
}

}  // namespace
