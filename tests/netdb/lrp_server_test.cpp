// Binding of the LAN playback-server library, against the stand-in library
// built in every variant: complete, and lacking each entry point in turn.
#include "netdb/lrp_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "base/settings_folders.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "support/lrp_standin.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

// Takes each character as unsigned because std::tolower is undefined for negative values, which a
// plain char above 127 may have.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// Removes every trailing slash of either kind, so folders compare equal with or without one.
std::string NoSlash(std::string folder) {
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

// Names the folder of one library variant beside the test program: a negative number gives "all",
// 5 gives "no05", the library without entry 5.
std::string StandInFolder(int omitted) {
  char variant[8];
  if (omitted < 0)
    std::snprintf(variant, sizeof variant, "all");
  else
    std::snprintf(variant, sizeof variant, "no%02d", omitted);
  return kx::FolderOfFile(kxp::MainProgramPath()) + "lrpserver\\" + variant + "\\";
}

// Binding and settings folders are global to the process. The destructor therefore frees the
// library and restores the saved folders, so that no test sees what another has bound.
class LrpServerTest : public testing::Test {
 protected:
  LrpServerTest() : saved_(kx::SettingsFolders()) {}
  ~LrpServerTest() override {
    kx::FreeLrpServer();
    kx::SetSettingsFolders(saved_);
  }

  // Binds the library of the folder; its state, or null without one.
  KxStandInState* Bind(const std::string& folder) {
    // LoadLrpServer looks for the library in the module folder, so this has to be set before the
    // load.
    kx::SetModuleFolder(folder);
    if (!kx::LoadLrpServer()) return nullptr;
    // The state belongs to the loaded library. The pointer must not be used after FreeLrpServer or
    // another Bind, which releases that library.
    auto state = reinterpret_cast<KxStandInStateFn>(kxp::FindSymbol(kx::LrpServerLibrary(), "KxStandIn_State"));
    return state ? state() : nullptr;
  }

  kx::SettingsFolderSet saved_;
  kxtest::TraceCapture trace_;
};

// What each wrapper answers, with its answer while unbound.
struct Wrapper {
  kx::LrpEntry entry;
  const char* name;
  std::function<intptr_t()> call;
  intptr_t unbound;
};

std::vector<Wrapper> Wrappers() {
  // Static because the returned functions use it after this call has ended; a local array would be
  // gone by then.
  static int payload[4];
  return {
      {kx::kLrpNetVersion, "version", [] { return intptr_t(kx::LrpVersion()); }, 173},
      {kx::kLrpNetDatabaseType, "database type", [] { return intptr_t(kx::LrpDatabaseType()); }, 0},
      {kx::kLrpNetDBCommand2, "database", [] { return intptr_t(kx::LrpDatabaseCommand(3, payload, payload)); }, 0},
      {kx::kLrpNetAviCommand2, "video", [] { return intptr_t(kx::LrpVideoCommand(3, payload, payload)); }, 0},
      {kx::kLrpNetWaveCommand2, "audio", [] { return intptr_t(kx::LrpAudioCommand(3, payload, payload)); }, 0},
      {kx::kLrpNetFileCommand2, "file", [] { return kx::LrpFileCommand(3, payload, payload); }, 0},
      {kx::kLrpNetClientCommand2, "client", [] { return intptr_t(kx::LrpClientCommand(3, payload, payload)); }, 1},
      {kx::kLrpNetOtherCommand2, "other", [] { return kx::LrpOtherCommand(3, payload, payload); }, 0},
  };
}

TEST_F(LrpServerTest, MissingLibraryFailsTheLoadAndEveryWrapperAnswersItsDefault) {
  kxtest::TempDir empty;
  EXPECT_EQ(Bind(empty.path()), nullptr);
  EXPECT_FALSE(kx::LrpServerBound());
  const std::string file = empty.path() + kx::kLrpServerFileName;
  EXPECT_EQ(trace_.Count("$$$ [ 235-*** ] KesLoadLibraryEx - Fail ! ( Spend : "), 1);
  // 126 is the Windows code for a module that was not found.
  EXPECT_EQ(trace_.Count("File : '" + file + "', ErrCode : 126 )\n"), 1);
  EXPECT_EQ(trace_.Count("KesLoadLibraryEx - Success."), 0);

  for (const auto& w : Wrappers()) EXPECT_EQ(w.call(), w.unbound) << w.name;
  EXPECT_FALSE(kx::StorageManagerLayout());
  char name[8] = "keep";
  // Without a library the caller's buffer is left as it was, not emptied.
  kx::LrpComputerName(nullptr, name, sizeof name);
  EXPECT_STREQ(name, "keep");
  int dummy = 0;
  void* array = &dummy;
  kx::LrpFreeArray(4, &array);
  // The caller's pointer is cleared even though no library is there to free the array.
  EXPECT_EQ(array, nullptr);
  // Has no result to check; it only must return without calling through the missing entry.
  kx::LrpInitialise();
  for (int i = 0; i < kx::kLrpEntryCount; ++i) EXPECT_EQ(kx::LrpServerEntry(kx::LrpEntry(i)), nullptr);
  EXPECT_EQ(trace_.Count("KesFreeLibrary"), 0) << "nothing was bound, nothing is freed";
}

TEST_F(LrpServerTest, CompleteLibraryIsBoundFromTheModuleFolderAndInitialisedOnce) {
  const std::string folder = StandInFolder(-1);
  const std::string before = kxp::GetCurrentFolder();
  KxStandInState* s = Bind(folder);
  ASSERT_NE(s, nullptr) << folder;
  EXPECT_EQ(trace_.Count("$$$ [ 235-*** ] KesLoadLibraryEx - Success. ( Spend : "), 1);
  EXPECT_EQ(trace_.Count("File : '" + folder + kx::kLrpServerFileName + "' )\n"), 1);
  // This prefix is used for missing entry points, and the complete library has none.
  EXPECT_EQ(trace_.Count("$$$ [ 235-LoadLibrary ]"), 0);
  for (int i = 0; i < kx::kLrpEntryCount; ++i) EXPECT_NE(kx::LrpServerEntry(kx::LrpEntry(i)), nullptr) << i;

  // LoadLrpServer makes this call itself, since the test never calls LrpInitialise.
  EXPECT_EQ(s->calls[kx::kLrpInitial], 1);
  // The load ran in the library's folder and gave the previous one back.
  std::string during = s->currentFolderAtLoad;
  // A path starting with "/" comes from a host with other path rules and is converted before the
  // comparison, which ignores case and trailing slashes.
  if (!during.empty() && during[0] == '/') during = kxp::ToWindowsPath(during);
  EXPECT_EQ(Lower(NoSlash(during)), Lower(NoSlash(folder)));
  EXPECT_EQ(kxp::GetCurrentFolder(), before);
  // Starts at 1 to pass over the initialising entry; loading must call nothing else.
  for (int i = 1; i < kx::kLrpEntryCount; ++i) EXPECT_EQ(s->calls[i], 0) << kx::kLrpEntryNames[i];
}

TEST_F(LrpServerTest, WrappersPassTheirArgumentsAndTheLibrarysAnswers) {
  KxStandInState* s = Bind(StandInFolder(-1));
  ASSERT_NE(s, nullptr);
  s->version = 61;
  s->databaseType = 4;
  EXPECT_EQ(kx::LrpVersion(), 61);
  EXPECT_EQ(kx::LrpDatabaseType(), 4);
  // Type 4 is the one that gives this layout; 3 does not, nor does the unbound answer of 0.
  EXPECT_TRUE(kx::StorageManagerLayout());
  s->databaseType = 3;
  EXPECT_FALSE(kx::StorageManagerLayout());

  const struct {
    kx::LrpEntry entry;
    std::function<intptr_t(int32_t, void*, void*)> call;
  } commands[] = {
      {kx::kLrpNetDBCommand2, [](int32_t r, void* t, void* p) { return intptr_t(kx::LrpDatabaseCommand(r, t, p)); }},
      {kx::kLrpNetAviCommand2, [](int32_t r, void* t, void* p) { return intptr_t(kx::LrpVideoCommand(r, t, p)); }},
      {kx::kLrpNetWaveCommand2, [](int32_t r, void* t, void* p) { return intptr_t(kx::LrpAudioCommand(r, t, p)); }},
      {kx::kLrpNetFileCommand2, [](int32_t r, void* t, void* p) { return kx::LrpFileCommand(r, t, p); }},
      {kx::kLrpNetClientCommand2, [](int32_t r, void* t, void* p) { return intptr_t(kx::LrpClientCommand(r, t, p)); }},
      {kx::kLrpNetOtherCommand2, [](int32_t r, void* t, void* p) { return kx::LrpOtherCommand(r, t, p); }},
  };
  int target[5] = {}, payload[8] = {};
  // Goes up by one for each command, so request and result differ every time, 10 with 30, then 11
  // with 33. A value left over from the previous command cannot pass.
  int request = 10;
  for (const auto& c : commands) {
    SCOPED_TRACE(kx::kLrpEntryNames[c.entry]);
    s->commandResult = request * 3;  // the client command's default is 1: an answer of its own shows the call
    EXPECT_EQ(c.call(request, target, payload), request * 3);
    EXPECT_EQ(s->calls[c.entry], 1);
    EXPECT_EQ(s->lastRequest, request);
    EXPECT_EQ(s->lastTarget, static_cast<void*>(target));
    EXPECT_EQ(s->lastPayload, static_cast<void*>(payload));
    ++request;
  }

  std::strcpy(s->computerName, "RECORDER-7");
  char name[6] = {};
  kx::LrpComputerName("conn", name, sizeof name);
  // Six bytes leave room for five characters and the terminator, so the name is cut and still
  // terminated.
  EXPECT_STREQ(name, "RECOR");

  int reply[3];
  void* array = reply;
  kx::LrpFreeArray(6, &array);
  // The wrapper clears the caller's pointer, while the library was handed the old value, as
  // lastFreed shows.
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(s->lastFreeKind, 6);
  EXPECT_EQ(s->lastFreed, static_cast<void*>(reply));
}

TEST_F(LrpServerTest, FreeTracesTheNameAndReturnsEveryWrapperToItsDefault) {
  ASSERT_NE(Bind(StandInFolder(-1)), nullptr);
  // Drops the traces of the load, so that the counts below belong to the free alone.
  trace_.Clear();
  kx::FreeLrpServer();
  EXPECT_EQ(trace_.Count("$$$ [ 235-*** ] KesFreeLibrary - Done ! ( Spend : "), 1);
  EXPECT_EQ(trace_.Count(std::string("Name : '") + kx::kLrpServerFileName + "' )\n"), 1);
  EXPECT_FALSE(kx::LrpServerBound());
  for (const auto& w : Wrappers()) EXPECT_EQ(w.call(), w.unbound) << w.name;
  kx::FreeLrpServer();
  EXPECT_EQ(trace_.Count("KesFreeLibrary"), 1) << "a second free has nothing to release";
}

TEST_F(LrpServerTest, LoadFreesTheBoundLibraryFirst) {
  ASSERT_NE(Bind(StandInFolder(-1)), nullptr);
  trace_.Clear();
  // Entry 5 is the database command, so its missing entry below proves that the second library
  // replaced the first and that no old pointer was kept.
  ASSERT_NE(Bind(StandInFolder(5)), nullptr);
  auto lines = trace_.Lines();
  ASSERT_GE(lines.size(), 2u);
  // The order of the lines matters: the old library is released before the new one is loaded.
  EXPECT_NE(lines[0].find("KesFreeLibrary - Done !"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("KesLoadLibraryEx - Success."), std::string::npos) << lines[1];
  EXPECT_EQ(kx::LrpServerEntry(kx::kLrpNetDBCommand2), nullptr);
  EXPECT_EQ(kx::LrpDatabaseCommand(0, nullptr, nullptr), 0);
}

TEST_F(LrpServerTest, TimedFreeWithoutANameTracesTheHandle) {
  // Loaded directly and not through LoadLrpServer, so the fixture does not know it and the call
  // below has to release it.
  kxp::Library library = kxp::LoadDynamicLibrary(StandInFolder(-1) + kx::kLrpServerFileName);
  ASSERT_NE(library, nullptr);
  char expected[64];
  // Only the low 32 bits of the handle are traced, in hexadecimal, so the expected text is cut the
  // same way.
  std::snprintf(expected, sizeof expected, "Handle : %x )\n", unsigned(reinterpret_cast<uintptr_t>(library)));
  kx::TimedFreeLibrary(library, nullptr);
  EXPECT_EQ(trace_.Count("$$$ [ 235-*** ] KesFreeLibrary - Done ! ( Spend : "), 1);
  EXPECT_EQ(trace_.Count(expected), 1);
}

// Every entry point in turn: a library that lacks it is still bound, the load
// names the missing one once, and what stands on it answers as unbound.
TEST_F(LrpServerTest, LibraryLackingOneEntryPointIsBoundWithOneTrace) {
  const auto wrappers = Wrappers();
  for (int omitted = 0; omitted < kx::kLrpEntryCount; ++omitted) {
    SCOPED_TRACE(kx::kLrpEntryNames[omitted]);
    // Cleared in every round, as the missing entry must be named once per load. The Bind that
    // follows also traces the release of the previous variant, which these counts pass over.
    trace_.Clear();
    KxStandInState* s = Bind(StandInFolder(omitted));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(kx::LrpServerBound());
    EXPECT_EQ(trace_.Count("$$$ [ 235-LoadLibrary ]"), 1);
    EXPECT_EQ(trace_.Count(std::string("$$$ [ 235-LoadLibrary ] ") + kx::kLrpServerFileName + " - " +
                           kx::kLrpEntryNames[omitted] + " !\n"),
              1);
    for (int i = 0; i < kx::kLrpEntryCount; ++i)
      EXPECT_EQ(kx::LrpServerEntry(kx::LrpEntry(i)) == nullptr, i == omitted) << kx::kLrpEntryNames[i];
    // Without the initialising entry the load still succeeds and just skips that call.
    EXPECT_EQ(s->calls[kx::kLrpInitial], omitted == kx::kLrpInitial ? 0 : 1);

    // 55, 77 and 66 differ from each unbound answer, 0, 1 and 173. An answer unlike the default
    // therefore shows that the call reached the library.
    s->commandResult = 55;
    s->version = 77;
    s->databaseType = 66;
    for (const auto& w : wrappers) {
      if (w.entry == omitted)
        EXPECT_EQ(w.call(), w.unbound) << w.name;
      else
        EXPECT_NE(w.call(), w.unbound) << w.name;
    }
    std::strcpy(s->computerName, "HOST");
    char name[8] = "keep";
    kx::LrpComputerName(nullptr, name, sizeof name);
    EXPECT_STREQ(name, omitted == kx::kLrpGetComputerName ? "keep" : "HOST");
    // Any non-null pointer serves here; the state is used because its address is easy to recognise
    // in lastFreed.
    void* array = s;
    // Reset first, so that a null afterwards means the library was not called in this round.
    s->lastFreed = nullptr;
    kx::LrpFreeArray(1, &array);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(s->lastFreed, omitted == kx::kLrpFreeArray ? nullptr : static_cast<void*>(s));
  }
}

}  // namespace
