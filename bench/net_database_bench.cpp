// Dates, one date's clips and one timeline through the network database
// over this tree's playback-server library (in-process), against the same
// answers through the query exports and the session's timeline directly.
// Reports the ratio; the aim is 1.5 or less.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "KxDBMan.h"
#include "base/settings_folders.h"
#include "db/data_base.h"
#include "db/timeline.h"
#include "netdb/lrp_server.h"
#include "netdb/net_database.h"
#include "platform/dynlib.h"
#include "platform/folders.h"
#include "support/db_writer.h"
#include "support/temp_dir.h"
#include "timing_harness.h"

namespace {

// Builds a camera database in a temporary folder, loads the query library and the playback server
// from the program's own folder, then times the same round of questions through each route. A
// round asks for the date list, the clips of one day and that day's timeline. The server must know
// the database folder before the network database is initialised, and its library is released
// last, once the network database is gone.
constexpr int kChannel = 7;
constexpr int kDate = 20070315;

// Entry points of the query library, looked up by name in main. The lookup yields untyped
// addresses, so nothing checks these signatures against the exports.
struct Api {
  KXDB_HANDLE(KXAPI* InitialDB)(const char*);
  void(KXAPI* UnInitialDB)(KXDB_HANDLE*);
  int(KXAPI* GetDateArray)(KXDB_HANDLE, int**);
  int(KXAPI* GetEventArray3)(KXDB_HANDLE, const char*, int**, int);
  void(KXAPI* FreeAllocateBuffer)(void*);
};

// Ends the program on a missing symbol, so callers can cast and call the result without a null
// check.
void* Need(kxp::Library lib, const char* name) {
  void* f = kxp::FindSymbol(lib, name);
  if (!f) {
    std::fprintf(stderr, "missing %s\n", name);
    std::exit(1);
  }
  return f;
}

}  // namespace

int main() {
  kxtest::TempDir dir;
  kxtest::DbBuilder db(kxtest::DbType::kCamera, kChannel);
  // Sixty days of five-minute clips.
  db.AddClips(60 * 288, "20070301000000000", 300000, 299000);
  const std::string path = dir.Path("Cam" + std::to_string(kChannel) + ".db");
  if (!db.WriteTo(path)) return 1;

  // Both library paths are appended straight to this folder, so it must end in a separator.
  const std::string bin = kx::FolderOfFile(kxp::MainProgramPath());
  kxp::Library lib = kxp::LoadDynamicLibrary(bin + "libkxdbman.so");
  if (!lib) return 1;
  Api api{reinterpret_cast<decltype(Api::InitialDB)>(Need(lib, "KesDBMan_InitialDB")),
          reinterpret_cast<decltype(Api::UnInitialDB)>(Need(lib, "KesDBMan_UnInitialDB")),
          reinterpret_cast<decltype(Api::GetDateArray)>(Need(lib, "KesDBMan_GetDateArray")),
          reinterpret_cast<decltype(Api::GetEventArray3)>(Need(lib, "KesDBMan_GetEventArray3")),
          reinterpret_cast<decltype(Api::FreeAllocateBuffer)>(Need(lib, "KesDBMan_FreeAllocateBuffer"))};

  kx::SetModuleFolder(bin + "lrpserver\\real\\");
  if (!kx::LoadLrpServer()) return 1;
  reinterpret_cast<KesLRSvr_SetDatabaseFolderFn>(Need(kx::LrpServerLibrary(), "KesLRSvr_SetDatabaseFolder"))(
      dir.path().c_str());
  KX_NetDatabase* net = new KX_NetDatabase;
  if (!net->InitDB(kChannel, 0, 0, 0)) return 1;

  std::vector<uint32_t> words(KX_TimeLineInfo::kSeconds);
  volatile long sink = 0;

  KXDB_HANDLE handle = api.InitialDB(path.c_str());
  KX_DataBase session;
  if (!handle || !session.OpenDatabase(path.c_str(), 0, nullptr)) return 1;
  kxbench::Result direct = kxbench::Measure("query exports + session timeline", [&](int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
      int* dates = nullptr;
      sink += api.GetDateArray(handle, &dates);
      // Takes the address of the pointer, although the parameter is a plain void*.
      api.FreeAllocateBuffer(&dates);
      int* clips = nullptr;
      sink += api.GetEventArray3(handle, "20070315", &clips, 0);
      api.FreeAllocateBuffer(&clips);
      // The closing 0 accepts a timeline that is already built, so repeated rounds mostly time the
      // copy.
      sink += session.Get_TimeLine(0, kDate, KX_TimeLineInfo::kWordFormBytes, words.data(), 0);
    }
  });
  kxbench::Result viaNet = kxbench::Measure("network database", [&](int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
      int* dates = nullptr;
      sink += net->GetDateList(&dates);
      net->FreeBuffer(reinterpret_cast<void**>(&dates));
      sink += net->LoadDate(kDate, 0);
      const int count = net->GetCountFromArray(0);
      KXNDB_EVENT_ITEM item;
      // The day holds 288 five-minute clips (24 x 12), so a round makes 288 calls here, where the
      // direct side gets its clips in one.
      for (int c = 0; c < count; ++c) sink += net->CopyEventItem(0, c, &item);
      KXNDB_CMD_TIMELINE t{};
      t.date = kDate;
      t.bufferSize = int(KX_TimeLineInfo::kWordFormBytes);
      t.buffer = words.data();
      sink += net->Command(&t.header);
    }
  });
  kxbench::PrintHeader();
  kxbench::Print(direct, nullptr);
  kxbench::Print(viaNet, &direct);
  net->Destroy(1);
  session.CloseDatabase();
  api.UnInitialDB(&handle);
  kx::FreeLrpServer();
  return 0;
}
