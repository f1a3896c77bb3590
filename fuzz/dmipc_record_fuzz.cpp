// Channel records as any process could write them: the record decoder, the
// hub's dispatch of a notice and the storage manager's answer to a query.
// Input: 13-byte steps, a source kind selector and the 12 record bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ipc/dmipc.h"
#include "platform/process.h"

namespace {

const int32_t kSources[] = {0, 1, 3, 6, 7, 8, 10, 2, 4, -1};

struct Checker : KxDBMan_DMIPCCallback {
  void OnNotice0(const char* drive, int) override { Got(0, drive); }
  void OnNotice1(int, const char* drive, int) override { Got(1, drive); }
  void OnNotice2(int, const char* drive, int) override { Got(2, drive); }
  int QueryDrive(const char* drive) override {
    if (drive[0] < 'A' || drive[0] > 'Z' || drive[1] != 0) __builtin_trap();
    return 1000 + (drive[0] - 'A');
  }
  void Got(int kind, const char* drive) {
    // One letter, each drive once, lowest first, of the kind dispatched.
    if (drive[0] < 'A' || drive[0] > 'Z' || drive[1] != 0 || kind != expectKind) __builtin_trap();
    uint32_t bit = 1u << (drive[0] - 'A');
    if (!(pending & bit) || (pending & (bit - 1))) __builtin_trap();
    pending &= ~bit;
  }
  int expectKind = -1;
  uint32_t pending = 0;
};

struct Bed {
  Bed() {
    hub.callback = &checker;
    depot.callback = &checker;
    std::string name = "KxFuzz-" + std::to_string(kxp::CurrentProcessId()) + "-channel";
    if (!depot.diskrotorChannel.Attach(name.c_str(), kx::kDMIPCRecordSize, 0)) __builtin_trap();
  }
  Checker checker;
  KXDBMan_DiskrotorDMIPC hub;
  KXDBMan_DepotkeepDMIPC depot;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Bed* bed = new Bed;
  for (; size >= 13; data += 13, size -= 13) {
    int32_t source = kSources[data[0] % (sizeof kSources / sizeof kSources[0])];
    KX_DMIPCRecord r = kx::DecodeDMIPCRecord(data + 1);
    uint8_t again[12];
    kx::EncodeDMIPCRecord(r, again);
    if (std::memcmp(again, data + 1, 12) != 0) __builtin_trap();

    Checker& c = bed->checker;
    c.expectKind = r.kind;
    c.pending = kx::ValidNotice(r) ? r.driveMask : 0;
    bed->hub.Dispatch(source, r.kind, r.value, r.driveMask);
    if (c.pending != 0) __builtin_trap();  // every drive handed on

    bed->depot.diskrotorChannel.WriteRecord(r);
    bed->depot.AnswerQuery();
    KX_DMIPCRecord out;
    bed->depot.diskrotorChannel.ReadRecord(&out.value, &out.driveMask, &out.kind);
    int32_t want = r.value;
    if (r.kind == kx::kDMIPCQuery) want = r.driveMask < kx::kDMIPCDriveCount ? 1000 + int32_t(r.driveMask) : -1;
    if (out.value != want || out.driveMask != r.driveMask || out.kind != r.kind) __builtin_trap();
  }
  return 0;
}
