/*
 * Turns a request into the path of its database and uses that path to tell whether two requests
 * mean the same one.
 */
#include "maintenance/pack_repair_types.h"

#include <cstdio>
#include <cstring>

const char* KX_PandRRequest::NamePrefix(int32_t kind, int32_t backup) {
  static const char* const kPrefixes[4] = {"Cam", "Aud", "Backup", "BackupA"};
  // Any nonzero value counts as 1, so the index stays within 0 to 3: audio and backup give 1 + 2 =
  // 3, "BackupA".
  int index = (kind ? 1 : 0) + 2 * (backup ? 1 : 0);
  return kPrefixes[index];
}

std::string KX_PandRRequest::DatabasePath() const {
  if (dbPath[0] != '\0') return std::string(dbPath, strnlen(dbPath, sizeof dbPath));
  char buffer[600];
  std::snprintf(buffer, sizeof buffer, "%.*s%s%d.db", static_cast<int>(strnlen(folder, sizeof folder)), folder,
                NamePrefix(kind, backup), channel);
  return buffer;
}

bool KX_PandRRequest::SameAs(const KX_PandRRequest& other) const {
  std::string a = DatabasePath(), b = other.DatabasePath();
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Folds only A to Z; other bytes must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}
