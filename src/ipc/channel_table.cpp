/*
 * Turns an endpoint kind code into its row of object names and into the two mutexes built from
 * that row. One constant table and two mutex arrays run in parallel, so a single index, found by a
 * linear search for the code, serves all three. A code without a row gives null from the lookups
 * and 0 from the presence test.
 */
#include "ipc/channel_table.h"

#include <cstddef>

namespace kx {
namespace {

// The row index is not the code, because the codes have gaps: code 6 is row 4 and code 10 is row
// 7.
const DMIPCChannel kChannels[] = {
    {kRecstation, "KxDBMan_RecstationShareMem", "KxDBMan_RecstationWait", "KxDBMan_RecstationChangedSM",
     "KxDBMan_RecstationSMMutex", "KxDBMan_RecstationExistMutex", 1, "KXDBMan-RS2DRT-SentCom", nullptr},
    {kReplayer, "KxDBMan_ReplayerShareMem", "KxDBMan_ReplayerWait", "KxDBMan_ReplayerChangedSM",
     "KxDBMan_ReplayerSMMutex", "KxDBMan_ReplayerExistMutex", 0, "KXDBMan-RP2DRT-SentCom", nullptr},
    {kDiskrotor, "KxDBMan_DiskrotorShareMem", "KxDBMan_DiskrotorWait", "KxDBMan_DiskrotorChangedSM",
     "KxDBMan_DiskrotorSMMutex", "KxDBMan_DiskrotorExistMutex", 1, nullptr, "KXDBMan-DRT2DPK-RevCom"},
    {kReplayerSvr, "KxDBMan_ReplayerSvrShareMem", "KxDBMan_ReplayerSvrWait", "KxDBMan_ReplayerSvrChangedSM",
     "KxDBMan_ReplayerSvrSMMutex", "KxDBMan_ReplayerSvrExistMutex", 1, "KXDBMan-RPS2DRT-SentCom", nullptr},
    {kHubPlayback, "KxDBMan_PlaybackShareMem", "KxDBMan_PlaybackWait", "KxDBMan_PlaybackChangedSM",
     "KxDBMan_PlaybackSMMutex", "KxDBMan_PlaybackExistMutex", 0, "KXDBMan-RP2DRT-SentCom", nullptr},
    {kHubInstant, "KxDBMan_InstantShareMem", "KxDBMan_InstantWait", "KxDBMan_InstantChangedSM",
     "KxDBMan_InstantSMMutex", "KxDBMan_InstantExistMutex", 0, "KXDBMan-RP2DRT-SentCom", nullptr},
    {kDepotkeep, "KxDBMan_DptKeepShareMem", "KxDBMan_DptKeepWait", "KxDBMan_DptKeepChangedSM",
     "KxDBMan_DptKeepSMMutex", "KxDBMan_DptKeepExistMutex", 1, "KXDBMan-DPK2DRT-SentCom",
     "KXDBMan-DPK2DRT-RevCom"},
    {kSafehouse, "KxDBMan_SafehouseShareMem", "KxDBMan_SafehouseWait", "KxDBMan_SafehouseChangedSM",
     "KxDBMan_SafehouseSMMutex", "KxDBMan_SafehouseExistMutex", 1, "KXDBMan-SFH2DRT-SentCom",
     "KXDBMan-SFH2DRT-RevCom"},
};
constexpr size_t kChannelCount = sizeof kChannels / sizeof kChannels[0];

size_t RowOf(uint32_t code) {
  for (size_t i = 0; i < kChannelCount; ++i)
    if (kChannels[i].code == code) return i;
  // One past the last row means not found; callers compare with it before they index.
  return kChannelCount;
}

// Both arrays are spelled out by row number, so a new row in kChannels needs its entry in each of
// them at the same index.
#define KX_CHANNEL_MUTEX(row, field) {false, kChannels[row].field, nullptr, kChannels[row].global != 0}

// Built when the module loads, in the rows' order.
KX_Mutex g_guards[kChannelCount] = {
    KX_CHANNEL_MUTEX(0, guardMutex), KX_CHANNEL_MUTEX(1, guardMutex), KX_CHANNEL_MUTEX(2, guardMutex),
    KX_CHANNEL_MUTEX(3, guardMutex), KX_CHANNEL_MUTEX(4, guardMutex), KX_CHANNEL_MUTEX(5, guardMutex),
    KX_CHANNEL_MUTEX(6, guardMutex), KX_CHANNEL_MUTEX(7, guardMutex),
};
KX_Mutex g_presence[kChannelCount] = {
    KX_CHANNEL_MUTEX(0, presenceMutex), KX_CHANNEL_MUTEX(1, presenceMutex), KX_CHANNEL_MUTEX(2, presenceMutex),
    KX_CHANNEL_MUTEX(3, presenceMutex), KX_CHANNEL_MUTEX(4, presenceMutex), KX_CHANNEL_MUTEX(5, presenceMutex),
    KX_CHANNEL_MUTEX(6, presenceMutex), KX_CHANNEL_MUTEX(7, presenceMutex),
};

#undef KX_CHANNEL_MUTEX

}  // namespace

const DMIPCChannel* FindDMIPCChannel(uint32_t code) {
  size_t row = RowOf(code);
  return row < kChannelCount ? &kChannels[row] : nullptr;
}

KX_Mutex* DMIPCGuardMutex(uint32_t code) {
  size_t row = RowOf(code);
  return row < kChannelCount ? &g_guards[row] : nullptr;
}

KX_Mutex* DMIPCPresenceMutex(uint32_t code) {
  size_t row = RowOf(code);
  return row < kChannelCount ? &g_presence[row] : nullptr;
}

// Tries the mutex without waiting and takes a refusal as an open endpoint. A mutex that was free
// is released at once, since keeping it would make this caller look like an endpoint.
int DMIPCPresent(uint32_t code) {
  KX_Mutex* m = DMIPCPresenceMutex(code);
  if (!m) return 0;
  if (!m->Lock(0)) return 1;
  m->Unlock();
  return 0;
}

}  // namespace kx
