// What a database holds, read back for the pack and repair tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "maintenance/pack_repair_types.h"

namespace kxtest {

struct DbRecordView {
  int status = 0;
  std::string fileName;
  std::string folder;
};

struct DbContents {
  int attachCode = -1;  // 0: the header agrees with the length
  int32_t recordCount = 0;
  int32_t activeCount = 0;
  uint32_t dataOffset = 0;
  std::string lastDate;
  std::vector<DbRecordView> records;  // every whole record, in file order
};

// Attaches and opens the database as any process would (which recovers an
// unfinished replacement first) and reads it whole.
DbContents ReadDb(const std::string& dbPath);

// How often each file name occurs among the records whose status is not 0.
std::map<std::string, int> ActiveNames(const DbContents& contents);

// Whether any working file (".pd", ".pk", ".bk", ".rd") is beside the database.
std::vector<std::string> LeftoverWorkingFiles(const std::string& dbPath);

// A request for the database dbPath (its folder and name).
KX_PandRRequest RequestFor(const std::string& dbPath, int type);

}  // namespace kxtest
